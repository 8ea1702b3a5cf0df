/*
 * Sends HTTP requests through libcurl, keeps a traffic log with secrets masked, and reads headers
 * from the answers. Each THttpConnection owns one curl handle and reuses it: Perform points
 * FCurrent at a local response, Configure resets every option from the settings and the request,
 * and the static callbacks fill that response while curl_easy_perform runs. Abort may be called
 * from another thread: it sets FAborted, which the progress callback and Perform check, and shuts
 * down the sockets that the socket callbacks record under FSocketMutex. Curl failures become
 * OrderlyCloseError, SocksProxyError, ReadTimeoutError or Error, and a status outside 2xx becomes
 * HttpStatusError.
 */
#include "carddav/client/HttpClient.h"

#include <QDateTime>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace mrby {

namespace {

// Pre-incremented in the constructor, so the first connection is #1; the number tags that
// connection's lines in the traffic log.
std::atomic<int> gConnectionNumbers{0};

// Headers whose values are secrets; the traffic log shows only their names.
bool IsSecretHeader(const QByteArray& line) {
    // Only the start of the trimmed, lower-cased line is matched, so "  Cookie: a=1" is caught but
    // a header that merely mentions a cookie later in its value is not.
    static const char* const names[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    const QByteArray lower = line.trimmed().toLower();
    for (const char* n : names)
        if (lower.startsWith(n)) return true;
    return false;
}

// Splits the block into lines that keep their '\n'. "Cookie: a=1\r\n" becomes "Cookie: ***\r\n"; a
// secret last line without a newline gets "\r\n" added.
QByteArray MaskHeaders(const QByteArray& block) {
    QByteArray out;
    out.reserve(block.size());
    qsizetype start = 0;
    while (start < block.size()) {
        qsizetype end = block.indexOf('\n', start);
        // Without a further newline the rest of the block is one line, and start then reaches
        // size, which ends the loop.
        if (end < 0) end = block.size() - 1;
        QByteArray line = block.mid(start, end - start + 1);
        if (IsSecretHeader(line)) line = line.left(line.indexOf(':') + 1) + " ***\r\n";
        out += line;
        start = end + 1;
    }
    return out;
}

// Gives the URL scheme of the proxy string built in Configure; "socks5h" has the proxy resolve the
// host name. ptNone gives an empty prefix, but Configure never builds a proxy for it.
QByteArray ProxyScheme(TCardDavProxyType type) {
    switch (type) {
    case TCardDavProxyType::ptHTTP:
        return "http://";
    case TCardDavProxyType::ptSocks4:
        return "socks4://";
    case TCardDavProxyType::ptSocks5:
        return "socks5h://";
    default:
        return {};
    }
}

bool IsSocks(TCardDavProxyType type) {
    return type == TCardDavProxyType::ptSocks4 || type == TCardDavProxyType::ptSocks5;
}

} // namespace

struct THttpConnectionCallbacks {
    // A non-zero return makes curl stop the transfer with CURLE_ABORTED_BY_CALLBACK, so Abort
    // takes effect even on a transfer that is not blocked on a socket.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<THttpConnection*>(self)->FAborted.load() ? 1 : 0;
    }

    // Installed only when a log is set. Each piece is tagged by direction, header blocks are
    // masked, and an outgoing body is withheld when the request marks it secret.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* self = static_cast<THttpConnection*>(user);
        const std::shared_ptr<TTrafficLog>& log = self->FSettings.Log;
        if (!log) return 0;
        char kind;
        switch (type) {
        case CURLINFO_TEXT:
            kind = '*';
            break;
        case CURLINFO_HEADER_IN:
            kind = '<';
            break;
        case CURLINFO_HEADER_OUT:
            kind = '>';
            break;
        case CURLINFO_DATA_IN:
            kind = '{';
            break;
        case CURLINFO_DATA_OUT:
            kind = '}';
            break;
        default:
            return 0; // encrypted bytes say nothing
        }
        QByteArray bytes(data, qsizetype(size));
        if (kind == '<' || kind == '>') bytes = MaskHeaders(bytes);
        // The library reports every cookie it takes or replaces, value included.
        if (kind == '*' && bytes.toLower().contains("cookie"))
            bytes = "(a cookie was stored; its value is withheld)";
        log->Write(self->FConnectionNumber, kind, bytes, kind == '}' && self->FSecretBody);
        return 0;
    }

    // Curl calls this once per header line. When TakeHeaderLine yields a status, that line
    // replaces StatusLine, so after redirects or challenges the final answer's line remains.
    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<THttpConnection*>(user);
        const size_t total = size * n;
        // Every answer (interim, redirect, challenge, final) starts anew; the last one counts.
        const QByteArray status =
            TakeHeaderLine(QByteArrayView(data, qsizetype(total)), self->FCurrent->Headers);
        if (!status.isEmpty()) self->FCurrent->StatusLine = QString::fromLatin1(status);
        // Returning fewer bytes than curl gave would make it fail the transfer.
        return total;
    }

    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<THttpConnection*>(user);
        // The body accumulates in the response that Perform owns; FCurrent is valid only during
        // Perform.
        self->FCurrent->Body.append(data, qsizetype(size * n));
        return size * n;
    }

    static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<THttpConnection*>(user);
        // The socket is opened here rather than by curl, so Abort can find it.
        curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
        if (s != CURL_SOCKET_BAD) {
            // Guarded because Abort reads the list from another thread.
            std::lock_guard lock(self->FSocketMutex);
            self->FSockets.push_back((long long)s);
        }
        return s;
    }

    static int OnCloseSocket(void* user, curl_socket_t s) {
        auto* self = static_cast<THttpConnection*>(user);
        {
            // Removed under the mutex before closing, so Abort, which holds the same mutex, never
            // shuts down a descriptor number after it has been closed.
            std::lock_guard lock(self->FSocketMutex);
            auto& v = self->FSockets;
            v.erase(std::remove(v.begin(), v.end(), (long long)s), v.end());
        }
#ifdef _WIN32
        return closesocket(s);
#else
        return ::close(s);
#endif
    }
};

// --- TTrafficLog ------------------------------------------------------------------------------------

TTrafficLog::TTrafficLog(const QString& fileName) : FFile(fileName), FFileName(fileName) {
    // Checked before opening, so the log is never written through a link.
    if (QFileInfo(fileName).isSymLink())
        throw FileError(
            QStringLiteral("The traffic log \"%1\" is a link; it is not written through.").arg(fileName));
    // Recorded before open, because opening with Append creates a missing file; only a new file
    // gets its permissions narrowed.
    const bool existed = FFile.exists();
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append))
        throw FileError(
            QStringLiteral("The traffic log \"%1\" cannot be opened: %2").arg(fileName, FFile.errorString()));
    // It holds contact data; only the user may read it.
    if (!existed) FFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Each entry is the UTC time with milliseconds, " #", the connection number, the kind character
// and the data, ended with a newline. The string is built outside the lock; only the write and
// flush are serialised between connections.
void TTrafficLog::Write(int connection, char kind, const QByteArray& data, bool secretBody) {
    QByteArray out = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + " #" +
                     QByteArray::number(connection) + ' ' + kind + ' ';
    if (secretBody)
        out += "[" + QByteArray::number(data.size()) + " bytes withheld: they hold a password]\n";
    else {
        out += data;
        if (!data.endsWith('\n')) out += '\n';
    }
    std::lock_guard lock(FMutex);
    FFile.write(out);
    FFile.flush();
}

// --- THttpResponse ----------------------------------------------------------------------------------

QByteArray THttpResponse::Header(const QByteArray& name) const {
    // The first header whose name matches case-insensitively wins; an absent header and an empty
    // value both give an empty array, which HasHeader tells apart.
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool THttpResponse::HasHeader(const QByteArray& name) const {
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// --- THttpConnection --------------------------------------------------------------------------------

THttpConnection::THttpConnection(THttpSettings settings)
    : FSettings(std::move(settings)), FConnectionNumber(++gConnectionNumbers) {
    // An empty file name turns on curl's cookie engine without reading any file, so cookies
    // persist across this handle's requests.
    curl_easy_setopt(FCurl.get(), CURLOPT_COOKIEFILE, ""); // the handle's own cookie store
}

THttpConnection::~THttpConnection() = default;

void THttpConnection::Abort() {
    // Set before the sockets are shut, so a Perform that has not yet called curl_easy_perform
    // fails at once.
    FAborted.store(true);
    std::lock_guard lock(FSocketMutex);
    for (long long s : FSockets) {
#ifdef _WIN32
        ::shutdown(SOCKET(s), SD_BOTH);
#else
        ::shutdown(int(s), SHUT_RDWR);
#endif
    }
}

// Every option is set on each call because the handle is reused; proxy, credentials and method are
// reset explicitly so nothing lingers from the previous request.
void THttpConnection::Configure(const THttpRequest& request) {
    CURL* h = FCurl.get();
    using C = THttpConnectionCallbacks;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FCurl.errorBuffer());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 4L);
    // A redirected PROPFIND or REPORT keeps its method and body.
    curl_easy_setopt(h, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(FSettings.ConnectTimeoutMs));
    // The read time-out: no byte for that long ends the request.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounds the read time-out up to whole seconds, at least 1: 60000 ms gives 60 s, 1500 ms gives
    // 2 s, and 0 gives 1 s. Less than 1 byte/s for that long ends the request.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (FSettings.ReadTimeoutMs + 999) / 1000)));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 51200L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 51200L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FSettings.CAFile.trimmed().isEmpty()) {
        // The extra file beside the system's store, not instead of it.
        char* defaultPath = nullptr;
        // Setting CAINFO replaces the default bundle, so the built-in CA directory is read first
        // and set again, which keeps the system's certificates trusted. It is copied because the
        // pointer belongs to curl.
        curl_easy_getinfo(h, CURLINFO_CAPATH, &defaultPath);
        const QByteArray defaultPathCopy = defaultPath ? QByteArray(defaultPath) : QByteArray();
        curl_easy_setopt(h, CURLOPT_CAINFO, FSettings.CAFile.toLocal8Bit().constData());
        if (!defaultPathCopy.isEmpty()) curl_easy_setopt(h, CURLOPT_CAPATH, defaultPathCopy.constData());
    }

    // Credentials go only to the host of the request (curl does not pass them on after a redirect to
    // another host).
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // With PreemptiveBasic, Basic credentials go out on the first request; otherwise CURLAUTH_ANY
    // lets curl choose a scheme from the server's challenge.
    if (!FSettings.UserName.isEmpty() || !FSettings.Password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, FSettings.UserName.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, FSettings.Password.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH,
                         FSettings.PreemptiveBasic ? long(CURLAUTH_BASIC) : long(CURLAUTH_ANY));
    } else {
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }

    // Proxy: none unless type, server and port are all given.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 0L);
    const QString server = FSettings.ProxyServer.trimmed();
    if (FSettings.ProxyType != TCardDavProxyType::ptNone && !server.isEmpty() && FSettings.ProxyPort != 0) {
        QByteArray host = server.toUtf8();
        if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
        const QByteArray proxy =
            ProxyScheme(FSettings.ProxyType) + host + ':' + QByteArray::number(FSettings.ProxyPort);
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
        if (FSettings.ProxyType == TCardDavProxyType::ptHTTP) {
            // Every request goes through a tunnel, so the proxy sees neither the account's credentials
            // nor the requests, and its answers are never taken for the server's.
            curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        }
        if (!FSettings.ProxyUsername.trimmed().isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, FSettings.ProxyUsername.toUtf8().constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, FSettings.ProxyPassword.toUtf8().constData());
        }
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &C::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &C::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &C::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &C::OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &C::OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    if (FSettings.Log) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &C::OnDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    }

    // For a custom method curl is given the method name: with a body it sends that name (such as
    // PROPFIND) carrying the body, and without one it resets to GET before naming, say, DELETE;
    // POST and GET use curl's own handling.
    const QByteArray url = request.URL.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    if (request.HasBody) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
        // Curl does not copy POSTFIELDS, so the body must live until the transfer ends; it does,
        // as the request is held by the caller of Perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.constData());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                         request.Method == "POST" ? nullptr : request.Method.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                         request.Method == "GET" ? nullptr : request.Method.constData());
    }
}

THttpResponse THttpConnection::Perform(const THttpRequest& request, bool acceptAnyStatus) {
    THttpResponse response;
    FCurrent = &response;
    FSecretBody = request.SecretBody;
    FCurl.clearError();
    Configure(request);

    CurlHeaderList headers;
    // A server that ignores "Expect: 100-continue" would cost a second per request.
    headers.append("Expect:");
    headers.append(request.ContentType.isEmpty() ? QByteArray("Content-Type:")
                                                 : QByteArray("Content-Type: " + request.ContentType));
    if (!request.Depth.isEmpty()) headers.append("Depth: " + request.Depth);
    for (const QByteArray& line : request.ExtraHeaders)
        headers.append(line);
    CURL* h = FCurl.get();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = FAborted.load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
    // The header list is freed when headers leaves scope, so the handle must not keep pointing at
    // it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    FCurrent = nullptr;

    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response.Status = int(status);
        // Copies every cookie held by the handle, not only this answer's; in curl's tab-separated
        // cookie lines the sixth field is the name and the seventh the value.
        if (request.KeepCookies == false) {
            curl_slist* cookies = nullptr;
            curl_easy_getinfo(h, CURLINFO_COOKIELIST, &cookies);
            for (curl_slist* c = cookies; c; c = c->next) {
                const QList<QByteArray> f = QByteArray(c->data).split('\t');
                if (f.size() >= 7)
                    response.Cookies.append({QString::fromUtf8(f[5]), QString::fromUtf8(f[6])});
            }
            curl_slist_free_all(cookies);
        }
        // Redirects are followed first, so this sees the final status; the message is the last
        // status line, such as "HTTP/1.1 404 Not Found", or "HTTP status 404" when there was none.
        if (!acceptAnyStatus && (status < 200 || status > 299)) {
            QString line = response.StatusLine.trimmed();
            if (line.isEmpty()) line = QStringLiteral("HTTP status %1").arg(status);
            throw HttpStatusError(line, int(status));
        }
        return response;
    }

    const QString message = FCurl.errorText(code);
    // Checked first, so any failure after Abort is reported as a stop whatever code curl gave.
    if (FAborted.load()) throw Error(QStringLiteral("The request was stopped: the connection was closed."));
    // A connection closed without any answer; CardDAV's LoadList ends quietly on this error.
    if (code == CURLE_GOT_NOTHING) throw OrderlyCloseError(message);
    // Proxy failures are reported as SOCKS errors only when Configure actually used a SOCKS proxy,
    // by the same type, server and port test.
    if (IsSocks(FSettings.ProxyType) && !FSettings.ProxyServer.trimmed().isEmpty() &&
        FSettings.ProxyPort != 0 &&
        (code == CURLE_PROXY || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT))
        throw SocksProxyError(message);
    // Also covers the low-speed limit set in Configure.
    if (code == CURLE_OPERATION_TIMEDOUT) throw ReadTimeoutError(message);
    throw Error(message);
}

} // namespace mrby
