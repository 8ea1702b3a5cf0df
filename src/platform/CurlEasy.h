#pragma once

// What the program's two libcurl clients (the CardDAV connection and the web client of the Google
// service) share: an easy handle owned by one object together with the error buffer that must live as
// long as it, a request's header list freed with its object, and the reading of the answer's header
// lines. Everything a client decides (options, proxy, credentials, redirects, limits) stays with it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

using CURL = void;
struct curl_slist;

namespace mrby {

// One libcurl easy handle; cleaned up with the object. It belongs to one thread at a time.
// curl_global_init is made sure of (once) before the first handle.
class CurlEasy {
public:
    // Throws Error when libcurl cannot make a handle.
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_curl; }
    // For CURLOPT_ERRORBUFFER: where libcurl writes the text of a failure.
    char* errorBuffer() { return m_errors; }
    void clearError() { m_errors[0] = 0; }
    // The text of the failure `code`: the buffer's, or libcurl's own text for the code when the
    // buffer is empty.
    QString errorText(int code) const;

private:
    CURL* m_curl = nullptr;
    char m_errors[256] = {}; // CURL_ERROR_SIZE
};

// The header lines of a request, for CURLOPT_HTTPHEADER; freed with the object.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // Throws Error when there is no memory for it.
    void append(const QByteArray& line);
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

using CurlHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Takes one header line as libcurl's header callback hands it over (line end included). A status
// line ("HTTP/...") begins another answer (interim, redirect, challenge or the final one): it is
// returned, without its line end, and `headers` is emptied, so that only the final answer's headers
// stay. A "Name: value" line is added to `headers` (both trimmed); other lines are passed over and
// give an empty array.
QByteArray TakeHeaderLine(QByteArrayView data, CurlHeaders& headers);

} // namespace mrby
