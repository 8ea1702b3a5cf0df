#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for the cases a real peer cannot produce (an orderly close
// instead of an answer, an interim 1xx, broken bytes, a sign-in service, a Google feed).
//
// It listens on an ephemeral port of the loopback interface, accepts any number of connections (each
// served by its own thread, keep-alive honoured) and answers each request in one of two ways:
//
//   * Scripted: a list of steps, consumed in the order the requests arrive (over all connections).
//     Each step states what the next request must be (method, target, headers that must be present
//     with a given value, headers that must be absent, the exact body or a body check) and the reply
//     to send. A request that does not fit its step, or comes when no step is left, is recorded as a
//     problem and answered "500 Unexpected request". At the end, problems() lists every mismatch and
//     every step that was never reached ("all scenario done" when it is empty).
//
//       ScriptedHttpPeer peer;
//       peer.expect(Step("PROPFIND", "/dav/").header("Depth", "0").body(xml)
//                       .reply(Reply::status(207).withBody(answer)))
//           .expect(Step("PROPFIND", "/.well-known/carddav/").reply(Reply::orderlyClose()));
//       ... run the client against peer.url("/dav/") ...
//       EXPECT_EQ(peer.problems(), QStringList());
//
//   * Handler: a callback that gets every request and returns its reply. It runs on the connection's
//     thread, so with parallel clients it must be thread-safe. Steps, when given as well, are served
//     first; the handler takes every request after them.
//
//       ScriptedHttpPeer peer([&](const HttpRequest& r) { return Reply::status(200).withBody("ok"); });
//
// Replies: Reply::status(code[, reason]) with headers and a body (Content-Length is added), an interim
// 1xx sent before it (withInterim), raw bytes sent exactly as given (Reply::raw), an orderly close of
// the connection instead of an answer (Reply::orderlyClose), closing after the answer (closeAfter), or
// a delay before answering (after). A request with "Expect: 100-continue" gets "100 Continue" before
// its body is read. Every request is recorded (requests()), with the connection it came on; the peak
// number of requests being answered at one time is kept (peakConcurrent) so tests can show how many
// parallel requests a client made.
//
// The destructor (or stop()) closes the listener and every connection and joins every thread. POSIX
// sockets; tests only.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace mrby::test {

struct HttpRequest {
    QByteArray method, target, version;
    QList<std::pair<QByteArray, QByteArray>> headers; // in order, names as sent
    QByteArray body;
    int connection = 0; // 1 for the first connection accepted, 2 for the next, ...

    // The first header of that name (any letter case), or nullopt.
    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        return std::nullopt;
    }
    bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
};

struct Reply {
    int code = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray interim;                 // bytes sent before the answer (a 1xx)
    std::optional<QByteArray> rawBytes; // sent instead of a built answer
    bool close = false;                 // close the connection once the answer is sent
    bool noAnswer = false;              // close the connection without sending anything
    int delayMs = 0;

    static Reply status(int code, QByteArray reason = {}) {
        Reply r;
        r.code = code;
        r.reason = reason.isEmpty() ? defaultReason(code) : reason;
        return r;
    }
    // The server shuts the connection down in an orderly way instead of answering.
    static Reply orderlyClose() {
        Reply r;
        r.noAnswer = true;
        r.close = true;
        return r;
    }
    // Exactly these bytes; the connection is closed afterwards when closeAfterwards is true.
    static Reply raw(QByteArray bytes, bool closeAfterwards = true) {
        Reply r;
        r.rawBytes = std::move(bytes);
        r.close = closeAfterwards;
        return r;
    }
    Reply&& header(QByteArray name, QByteArray value) && {
        headers.append({std::move(name), std::move(value)});
        return std::move(*this);
    }
    Reply&& withBody(QByteArray b, QByteArray contentType = {}) && {
        body = std::move(b);
        if (!contentType.isEmpty()) headers.append({"Content-Type", std::move(contentType)});
        return std::move(*this);
    }
    // A multi-status answer with an XML body.
    static Reply multistatus(QByteArray xml) {
        return status(207).withBody(std::move(xml), "application/xml; charset=utf-8");
    }
    Reply&& withInterim(int code, QByteArray reason = {}) && {
        interim += "HTTP/1.1 " + QByteArray::number(code) + ' ' +
                   (reason.isEmpty() ? defaultReason(code) : reason) + "\r\n\r\n";
        return std::move(*this);
    }
    Reply&& closeAfter() && {
        close = true;
        return std::move(*this);
    }
    Reply&& after(int milliseconds) && {
        delayMs = milliseconds;
        return std::move(*this);
    }

    QByteArray bytes() const {
        if (rawBytes) return interim + *rawBytes;
        QByteArray out = interim + "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n";
        bool hasLength = false;
        for (const auto& [n, v] : headers) {
            out += n + ": " + v + "\r\n";
            if (n.compare("Content-Length", Qt::CaseInsensitive) == 0) hasLength = true;
        }
        if (!hasLength) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (close) out += "Connection: close\r\n";
        return out + "\r\n" + body;
    }

    static QByteArray defaultReason(int code) {
        static const std::map<int, const char*> reasons = {{100, "Continue"},
                                                           {102, "Processing"},
                                                           {200, "OK"},
                                                           {201, "Created"},
                                                           {204, "No Content"},
                                                           {207, "Multi-Status"},
                                                           {301, "Moved Permanently"},
                                                           {302, "Found"},
                                                           {401, "Unauthorized"},
                                                           {403, "Forbidden"},
                                                           {404, "Not Found"},
                                                           {405, "Method Not Allowed"},
                                                           {407, "Proxy Authentication Required"},
                                                           {409, "Conflict"},
                                                           {412, "Precondition Failed"},
                                                           {415, "Unsupported Media Type"},
                                                           {500, "Internal Server Error"},
                                                           {503, "Service Unavailable"}};
        auto it = reasons.find(code);
        return it == reasons.end() ? QByteArray("Status") : QByteArray(it->second);
    }
};

// One scripted exchange: what the request must be and what is answered.
class Step {
public:
    Step(QByteArray method, QByteArray target) : m_method(std::move(method)), m_target(std::move(target)) {}

    // The header must be present with exactly this value.
    Step&& header(QByteArray name, QByteArray value) && {
        m_headers.append({std::move(name), std::move(value)});
        return std::move(*this);
    }
    // The header must not be sent.
    Step&& noHeader(QByteArray name) && {
        m_absent.append(std::move(name));
        return std::move(*this);
    }
    // The body must be exactly this (and Content-Length must match it).
    Step&& body(QByteArray b) && {
        m_body = std::move(b);
        return std::move(*this);
    }
    // A check of the whole request: returns an empty text when it is right, else what is wrong.
    Step&& check(std::function<QString(const HttpRequest&)> f) && {
        m_check = std::move(f);
        return std::move(*this);
    }
    Step&& reply(Reply r) && {
        m_reply = std::move(r);
        return std::move(*this);
    }
    // Lets the reply depend on the request.
    Step&& reply(std::function<Reply(const HttpRequest&)> f) && {
        m_replyFn = std::move(f);
        return std::move(*this);
    }

    // What is wrong with the request (empty when it fits).
    QStringList mismatches(const HttpRequest& r) const {
        QStringList out;
        if (r.method != m_method || r.target != m_target)
            out << QStringLiteral("expected %1 %2, got %3 %4")
                       .arg(QString::fromLatin1(m_method), QString::fromUtf8(m_target),
                            QString::fromLatin1(r.method), QString::fromUtf8(r.target));
        for (const auto& [n, v] : m_headers) {
            auto got = r.header(n);
            if (!got)
                out << QStringLiteral("header %1 missing").arg(QString::fromLatin1(n));
            else if (*got != v)
                out << QStringLiteral("header %1: expected \"%2\", got \"%3\"")
                           .arg(QString::fromLatin1(n), QString::fromUtf8(v), QString::fromUtf8(*got));
        }
        for (const auto& n : m_absent)
            if (r.hasHeader(n))
                out << QStringLiteral("header %1 must not be sent").arg(QString::fromLatin1(n));
        if (m_body && r.body != *m_body)
            out << QStringLiteral("body differs:\n expected: %1\n got:      %2")
                       .arg(QString::fromUtf8(*m_body), QString::fromUtf8(r.body));
        if (m_check) {
            QString s = m_check(r);
            if (!s.isEmpty()) out << s;
        }
        return out;
    }
    Reply replyFor(const HttpRequest& r) const { return m_replyFn ? m_replyFn(r) : m_reply; }
    QString describe() const { return QString::fromLatin1(m_method) + u' ' + QString::fromUtf8(m_target); }

private:
    QByteArray m_method, m_target;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QList<QByteArray> m_absent;
    std::optional<QByteArray> m_body;
    std::function<QString(const HttpRequest&)> m_check;
    Reply m_reply;
    std::function<Reply(const HttpRequest&)> m_replyFn;
};

class ScriptedHttpPeer {
public:
    using Handler = std::function<Reply(const HttpRequest&)>;

    explicit ScriptedHttpPeer(Handler handler = {}) : m_handler(std::move(handler)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) throw std::runtime_error("socket() failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 64) != 0) {
            ::close(m_listener);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedHttpPeer() { stop(); }
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    ScriptedHttpPeer& expect(Step step) {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(std::move(step));
        return *this;
    }
    void setHandler(Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

    // Every mismatch seen and every step not reached; empty when the scenario ran exactly.
    QStringList problems() const {
        std::lock_guard lock(m_mutex);
        QStringList out = m_problems;
        for (size_t i = m_next; i < m_steps.size(); ++i)
            out << QStringLiteral("step %1 (%2) was never reached").arg(i + 1).arg(m_steps[i].describe());
        return out;
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    size_t requestCount() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    int connectionCount() const { return m_connectionCount.load(); }
    int peakConcurrent() const { return m_peak.load(); }
    // Blocks until at least n requests have arrived or the time is up; true when they have.
    bool waitForRequests(size_t n, int milliseconds = 10000) const {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_requests.size() >= n; });
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) return;
            m_stopped = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        ::close(m_listener);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& t : workers)
            t.join();
    }

private:
    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                ::close(fd);
                return;
            }
            int id = ++m_connectionCount;
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd, id] { serve(fd, id); });
        }
    }

    static bool sendAll(int fd, const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // Reads more bytes into buf; false at the end of the stream or on an error.
    static bool fill(int fd, QByteArray& buf) {
        char chunk[65536];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf.append(chunk, n);
            return true;
        }
    }

    // One request from the stream, or nullopt when the client went away.
    static std::optional<HttpRequest> readRequest(int fd, QByteArray& buf) {
        qsizetype end;
        while ((end = buf.indexOf("\r\n\r\n")) < 0)
            if (!fill(fd, buf)) return std::nullopt;
        HttpRequest r;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        buf.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        r.version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray l = lines[i];
            if (l.endsWith('\r')) l.chop(1);
            qsizetype colon = l.indexOf(':');
            if (colon > 0) r.headers.append({l.left(colon), l.mid(colon + 1).trimmed()});
        }
        if (r.header("Expect").value_or(QByteArray()).compare("100-continue", Qt::CaseInsensitive) == 0)
            if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        if (r.header("Transfer-Encoding").value_or(QByteArray()).contains("chunked")) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = buf.indexOf("\r\n")) < 0)
                    if (!fill(fd, buf)) return std::nullopt;
                bool ok = false;
                qsizetype size = buf.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok) return std::nullopt;
                buf.remove(0, lineEnd + 2);
                while (buf.size() < size + 2)
                    if (!fill(fd, buf)) return std::nullopt;
                r.body += buf.left(size);
                buf.remove(0, size + 2);
                if (size == 0) break;
            }
        } else {
            qsizetype length = r.header("Content-Length").value_or("0").toLongLong();
            while (buf.size() < length)
                if (!fill(fd, buf)) return std::nullopt;
            r.body = buf.left(length);
            buf.remove(0, length);
        }
        return r;
    }

    Reply answer(const HttpRequest& r) {
        std::unique_lock lock(m_mutex);
        m_requests.push_back(r);
        m_arrived.notify_all();
        if (m_next < m_steps.size()) {
            const Step& step = m_steps[m_next++];
            const QStringList wrong = step.mismatches(r);
            const size_t index = m_next;
            for (const QString& w : wrong)
                m_problems << QStringLiteral("step %1 (%2): %3").arg(index).arg(step.describe(), w);
            if (!wrong.isEmpty()) return Reply::status(500, "Unexpected request");
            Step copy = step;
            lock.unlock();
            return copy.replyFor(r);
        }
        if (m_handler) {
            Handler h = m_handler;
            lock.unlock();
            return h(r);
        }
        m_problems << QStringLiteral("unexpected request %1 %2 after the last step")
                          .arg(QString::fromLatin1(r.method), QString::fromUtf8(r.target));
        return Reply::status(500, "Unexpected request");
    }

    void serve(int fd, int id) {
        QByteArray buf;
        for (;;) {
            std::optional<HttpRequest> r = readRequest(fd, buf);
            if (!r) break;
            r->connection = id;
            int now = ++m_inFlight;
            int peak = m_peak.load();
            while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
            }
            Reply reply = answer(*r);
            if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
            --m_inFlight;
            if (!reply.noAnswer && !sendAll(fd, reply.bytes())) break;
            if (reply.close) break;
        }
        ::shutdown(fd, SHUT_WR);
        std::lock_guard lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex; // guards everything below that is not atomic
    mutable std::condition_variable m_arrived;
    bool m_stopped = false;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QStringList m_problems;
    std::vector<HttpRequest> m_requests;
    Handler m_handler;
    std::atomic<int> m_connectionCount{0};
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_peak{0};
};

} // namespace mrby::test
