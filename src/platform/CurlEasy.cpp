/*
 * Owns a libcurl easy handle and a request header list, each freed by its destructor, and reads
 * the header lines that libcurl hands to a header callback. The first handle made in the process
 * also sets up libcurl's global state.
 */
#include "platform/CurlEasy.h"

#include "platform/Errors.h"

#include <curl/curl.h>

#include <mutex>

namespace mrby {

// m_errors is sized 256 in the header, so compilation stops if libcurl's error size ever exceeds
// it.
static_assert(CURL_ERROR_SIZE <= 256, "the error buffer of CurlEasy is too small");

CurlEasy::CurlEasy() {
    // curl_global_init is not thread-safe; the mains call it before any thread starts, and this
    // covers tests and callers that did not.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_curl = curl_easy_init();
    if (!m_curl) throw Error(QStringLiteral("The HTTP library could not be started"));
}

CurlEasy::~CurlEasy() {
    curl_easy_cleanup(m_curl);
}

QString CurlEasy::errorText(int code) const {
    const QString text = QString::fromUtf8(m_errors).trimmed();
    return text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : text;
}

CurlHeaderList::~CurlHeaderList() {
    curl_slist_free_all(m_list);
}

void CurlHeaderList::append(const QByteArray& line) {
    curl_slist* next = curl_slist_append(m_list, line.constData());
    if (!next) throw Error(QStringLiteral("Out of memory while building a request"));
    m_list = next;
}

QByteArray TakeHeaderLine(QByteArrayView data, CurlHeaders& headers) {
    while (data.endsWith('\n') || data.endsWith('\r'))
        data.chop(1);
    if (data.startsWith("HTTP/")) {
        headers.clear();
        return data.toByteArray();
    }
    // colon > 0 passes over lines without a colon or with an empty name, such as the blank line
    // that ends each answer's headers.
    if (const qsizetype colon = data.indexOf(':'); colon > 0)
        headers.append(
            {data.first(colon).trimmed().toByteArray(), data.sliced(colon + 1).trimmed().toByteArray()});
    return {};
}

} // namespace mrby
