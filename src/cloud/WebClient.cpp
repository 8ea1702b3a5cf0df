/*
 * Sends one HTTP request at a time through a libcurl easy handle owned by WebClient. Send checks
 * the scheme and the headers, resets the handle, sets each option again, and then runs the
 * transfer. libcurl passes body chunks to writeBody and header lines to writeHeader, and both fill
 * the same WebResponse through a Receiver that lives on Send's stack. A refused option, an
 * oversized body or a failed transfer throws Error; any HTTP status that arrives is returned to
 * the caller to judge.
 */
#include "cloud/WebClient.h"

#include "platform/CurlEasy.h"

#include <curl/curl.h>

namespace mrby {

namespace {

// Shared by both callbacks during one Send; it points at Send's local response, so it is only
// valid while curl_easy_perform runs.
struct Receiver {
    WebResponse* response;
    qint64 limit;
    bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    // The check comes before appending, so Body never exceeds limit: with limit 100 and 90 bytes
    // held, a 20-byte chunk is refused whole. Returning less than n makes libcurl end the transfer
    // with an error, and Send checks tooLarge before that error.
    if (r->response->Body.size() + qint64(n) > r->limit) {
        r->tooLarge = true;
        return 0; // aborts the transfer
    }
    r->response->Body.append(data, qsizetype(n));
    return n;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    const QByteArray status = TakeHeaderLine(QByteArrayView(data, qsizetype(n)), r->response->Headers);
    // Only a non-empty result replaces StatusLine, so ordinary header lines leave it untouched.
    if (!status.isEmpty()) r->response->StatusLine = status;
    return n;
}

} // namespace

struct WebClient::Handle : CurlEasy {};

QByteArray WebResponse::header(const QByteArray& name) const {
    // Searched in arrival order, so the first of repeated headers wins.
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QString UrlForMessage(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

WebClient::WebClient() : FHandle(std::make_unique<Handle>()) {}
WebClient::~WebClient() = default;

WebResponse WebClient::Send(const QByteArray& method, const QUrl& url, const WebHeaders& headers,
                            const QByteArray& body) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw Error(
            QStringLiteral("Cannot open URL %1: not an http or https address").arg(UrlForMessage(url)));

    CURL* c = FHandle->get();
    // Reset drops the previous request's options, including pointers into its Receiver and header
    // list, which no longer exist.
    curl_easy_reset(c);
    FHandle->clearError();
    WebResponse response;
    Receiver receiver{&response, FMaxBody};
    CurlHeaderList list;
    for (const auto& [name, value] : headers) {
        // A header value comes from our own code, but a line break in it would start another header.
        if (name.contains('\n') || name.contains('\r') || value.contains('\n') || value.contains('\r'))
            throw Error(QStringLiteral("A request header holds a line break"));
        // libcurl drops a header given as "Name:", so "Name;" is the form that sends it with an
        // empty value.
        list.append(value.isEmpty() ? name + ";" : name + ": " + value);
    }
    // libcurl adds "Expect: 100-continue" to larger POSTs; the services answer at once anyway.
    list.append("Expect:");

    const QByteArray address = url.toEncoded();
    bool ok = curl_easy_setopt(c, CURLOPT_URL, address.constData()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FHandle->errorBuffer()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT, long(FTimeout)) == CURLE_OK;
    // The connect limit is the overall timeout capped at 30 seconds: 60 gives 30 and 10 gives 10,
    // and no overall limit (0) still gives 30.
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(FTimeout > 0 ? qMin(FTimeout, 30) : 30)) ==
                   CURLE_OK;
    // An empty string makes libcurl offer every encoding it supports and decode the body before
    // writeBody sees it, so the size limit counts decoded bytes.
    ok = ok && curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, writeHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &receiver) == CURLE_OK;
    if (!FUserAgent.isEmpty())
        ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, FUserAgent.constData()) == CURLE_OK;
    if (method == "GET") {
        ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        if (method == "POST")
            ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
        else
            ok = ok && curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData()) == CURLE_OK;
        // libcurl does not copy this buffer; body is Send's parameter, so it stays alive through
        // curl_easy_perform. The explicit size lets bodies with null bytes go out whole.
        ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData()) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK;
    }
    if (!ok)
        throw Error(
            QStringLiteral("Cannot open URL %1: the HTTP library refused an option").arg(UrlForMessage(url)));

    const CURLcode rc = curl_easy_perform(c);
    if (receiver.tooLarge)
        throw Error(
            QStringLiteral("The answer of %1 is larger than %2 bytes").arg(UrlForMessage(url)).arg(FMaxBody));
    if (rc != CURLE_OK) {
        throw Error(QStringLiteral("Cannot open URL %1: %2").arg(UrlForMessage(url), FHandle->errorText(rc)));
    }
    long status = 0;
    // status stays 0 when no response code is available.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.Status = int(status);
    return response;
}

} // namespace mrby
