#pragma once

// A small HTTPS client for the Google service: one request at a time on one libcurl easy handle, which
// is never shared between threads (a thread that needs requests makes its own WebClient).
//
// Only http and https are spoken; redirects are not followed, so a bearer token never travels on to a
// host it was not meant for; TLS certificates and host names are verified. The headers and bodies of
// the requests are never logged.

#include "platform/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace mrby {

using WebHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct WebResponse {
    int Status = 0;
    QByteArray StatusLine; // "HTTP/1.1 200 OK", without the line end
    WebHeaders Headers;
    QByteArray Body;

    // The value of the first header of that name (any letter case); empty when it is missing.
    QByteArray header(const QByteArray& name) const;
    bool ok() const { return Status >= 200 && Status < 300; }
};

// An answer with a status the caller did not accept; the text is the status line.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, const QString& text) : Error(text), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// The address without its query and fragment, for error texts: a query may carry a key or a code.
QString UrlForMessage(const QUrl& url);

class WebClient {
public:
    WebClient();
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Seconds for the whole request (connection included); 0: no limit. Default 60.
    void SetTimeout(int seconds) { FTimeout = seconds; }
    void SetUserAgent(const QByteArray& agent) { FUserAgent = agent; }
    // Bytes an answer may have at most; a longer one fails with an error. Default 512 MiB.
    void SetMaxBodySize(qint64 bytes) { FMaxBody = bytes; }

    // Sends one request and returns whatever status came back. Throws Error with "Cannot open URL"
    // and the address (without its query) when no answer arrived.
    WebResponse Send(const QByteArray& method, const QUrl& url, const WebHeaders& headers,
                     const QByteArray& body = {});
    WebResponse Get(const QUrl& url, const WebHeaders& headers) { return Send("GET", url, headers); }
    WebResponse Post(const QUrl& url, const WebHeaders& headers, const QByteArray& body) {
        return Send("POST", url, headers, body);
    }

private:
    struct Handle;
    std::unique_ptr<Handle> FHandle;
    int FTimeout = 60;
    QByteArray FUserAgent;
    qint64 FMaxBody = qint64(512) * 1024 * 1024;
};

} // namespace mrby
