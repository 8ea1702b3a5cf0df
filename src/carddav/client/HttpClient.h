#pragma once

// One HTTP connection of the CardDAV client over a libcurl easy handle. The handle belongs to the
// connection and is only used by the thread that owns the connection; another thread may only call
// Abort. curl_global_init must have run (once, in main) before the first connection is made.

#include "platform/CurlEasy.h"
#include "platform/Errors.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mrby {

enum class TCardDavProxyType { ptNone, ptHTTP, ptSocks4, ptSocks5 };

// A final answer outside 200..299. The message is the status line as received.
class HttpStatusError : public Error {
public:
    HttpStatusError(const QString& statusLine, int status) : Error(statusLine), FStatus(status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

// The SOCKS proxy could not be reached or refused the connection.
class SocksProxyError : public Error {
public:
    using Error::Error;
};

// The server sent nothing within the read time-out.
class ReadTimeoutError : public Error {
public:
    using Error::Error;
};

// The server closed the connection in an orderly way instead of answering.
class OrderlyCloseError : public Error {
public:
    using Error::Error;
};

// The traffic log: connection events and every header and body sent and received, from any number of
// connections at once (each write is one locked append). Secrets never reach it: the values of the
// Authorization, Proxy-Authorization, Cookie and Set-Cookie headers are masked, and a request marked
// secret has its body withheld.
class TTrafficLog {
public:
    explicit TTrafficLog(const QString& fileName);
    void Write(int connection, char kind, const QByteArray& data, bool secretBody);
    const QString& FileName() const { return FFileName; }

private:
    std::mutex FMutex; // guards FFile
    QFile FFile;
    QString FFileName;
};

// What a connection is set up with; a worker's connection is made from a copy of the caller's.
struct THttpSettings {
    QString UserName, Password;
    bool PreemptiveBasic = false; // Basic from the first request, a 401 is not retried
    TCardDavProxyType ProxyType = TCardDavProxyType::ptNone;
    QString ProxyServer;
    quint16 ProxyPort = 0;
    QString ProxyUsername, ProxyPassword;
    QString CAFile; // trusted in addition to the system's store
    std::shared_ptr<TTrafficLog> Log;
    int ConnectTimeoutMs = 30000;
    int ReadTimeoutMs = 30000;
};

struct THttpRequest {
    QByteArray Method = "GET";
    QString URL;
    QByteArray Body;
    bool HasBody = false;
    QByteArray ContentType;         // empty: none sent
    QByteArray Depth;               // empty: none sent
    QList<QByteArray> ExtraHeaders; // whole lines, "Name: value"
    bool SecretBody = false;        // keep the body out of the traffic log
    bool KeepCookies = true;        // false: a fresh, empty cookie store for this request only
};

struct THttpResponse {
    int Status = 0;
    QString StatusLine;
    QList<std::pair<QByteArray, QByteArray>> Headers; // of the final answer
    QByteArray Body;
    QList<std::pair<QString, QString>> Cookies; // name, value; filled when KeepCookies is false

    QByteArray Header(const QByteArray& name) const;
    bool HasHeader(const QByteArray& name) const;
};

class THttpConnection {
public:
    explicit THttpConnection(THttpSettings settings);
    ~THttpConnection();
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;

    THttpSettings& Settings() { return FSettings; }
    const THttpSettings& Settings() const { return FSettings; }

    // Sends the request on a fresh connection and returns the final answer. A status outside 2xx
    // throws HttpStatusError unless acceptAnyStatus is set; network failures throw Error (or one of
    // the subclasses above).
    THttpResponse Perform(const THttpRequest& request, bool acceptAnyStatus = false);

    // Cuts off the transfer under way (callable from any thread); the request then fails. The flag
    // stays set until Reset is called by the owner.
    void Abort();
    void ResetAbort() { FAborted.store(false); }
    bool Aborted() const { return FAborted.load(); }

private:
    friend struct THttpConnectionCallbacks;
    void Configure(const THttpRequest& request);

    THttpSettings FSettings;
    int FConnectionNumber;
    THttpResponse* FCurrent = nullptr;
    bool FSecretBody = false;
    std::atomic<bool> FAborted{false};
    std::mutex FSocketMutex;         // guards FSockets (Abort runs on another thread)
    std::vector<long long> FSockets; // sockets the handle has open now
    // Last, so it goes first: its cleanup closes a kept connection through the callbacks above, which
    // use FSockets, FSocketMutex and the settings' log.
    CurlEasy FCurl;
};

} // namespace mrby
