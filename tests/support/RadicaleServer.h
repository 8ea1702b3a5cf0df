#pragma once

// A real CardDAV server for tests: Radicale (the Debian package) started on 127.0.0.1 with a free
// port, a temporary storage and one htpasswd user, optionally serving TLS with a certificate the test
// made. The destructor stops it and removes its files.
//
//   RadicaleServer radicale;            // user "alice", password "secret"
//   ASSERT_TRUE(radicale.start()) << radicale.error();
//   QString url = radicale.url("/");   // "http://127.0.0.1:<port>/"
//
// Radicale's own log (requests included) is kept in logText() for tests that count what arrived.

#include "ChildProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace mrby::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline int FreeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// True once something accepts connections on 127.0.0.1:port (tries for up to timeoutMs).
inline bool WaitForLoopbackPort(int port, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Makes a self-signed certificate for 127.0.0.1 with the openssl command; false when it fails.
inline bool MakeSelfSignedCertificate(const QString& certFile, const QString& keyFile) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    QTemporaryDir dir;
    ChildProcess p;
    const bool started =
        !exe.isEmpty() && dir.isValid() &&
        p.start(exe,
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile},
                dir.filePath(QStringLiteral("output")));
    return started && p.waitForFinished(60000) && p.succeeded();
}

// A helper daemon (a proxy) started in the foreground on 127.0.0.1; stopped by the destructor.
class LoopbackDaemon {
public:
    ~LoopbackDaemon() { stop(); }
    // Starts program with arguments and waits until port accepts connections.
    bool start(const QString& program, const QStringList& arguments, int port) {
        const QString exe = QStandardPaths::findExecutable(program);
        if (exe.isEmpty()) {
            m_error = program + QStringLiteral(" is not installed (scripts/install-deps.sh)");
            return false;
        }
        const QString output = m_dir.filePath(QStringLiteral("output"));
        if (!m_process.start(exe, arguments, output)) {
            m_error = m_process.error();
            return false;
        }
        if (!WaitForLoopbackPort(port)) {
            stop();
            QFile f(output);
            m_error = program + QStringLiteral(" did not start: ") +
                      (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
            return false;
        }
        return true;
    }
    void stop() { m_process.stop(); }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    QString m_error;
};

class RadicaleServer {
public:
    QString user = QStringLiteral("alice");
    QString password = QStringLiteral("secret");
    QString certFile, keyFile; // set both to serve TLS

    ~RadicaleServer() { stop(); }

    bool start() {
        if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("radicale"));
        if (exe.isEmpty()) return fail(QStringLiteral("radicale is not installed (scripts/install-deps.sh)"));
        QFile users(m_dir.filePath(QStringLiteral("users")));
        if (!users.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write the user file"));
        users.write((user + u':' + password + u'\n').toUtf8());
        users.close();
        m_port = FreeLoopbackPort();
        const bool tls = !certFile.isEmpty();
        QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\nmax_connections = 64\n").arg(m_port);
        if (tls) config += QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n").arg(certFile, keyFile);
        config +=
            QStringLiteral("[auth]\ntype = htpasswd\nhtpasswd_filename = %1\nhtpasswd_encryption = plain\n"
                           "delay = 0\n[storage]\nfilesystem_folder = %2\n[rights]\ntype = owner_only\n"
                           "[web]\ntype = none\n[logging]\nlevel = %3\nmask_passwords = True\n")
                .arg(users.fileName(), m_dir.filePath(QStringLiteral("collections")), logLevel);
        QFile c(m_dir.filePath(QStringLiteral("config")));
        if (!c.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write the configuration"));
        c.write(config.toUtf8());
        c.close();
        if (!m_process.start(exe, {QStringLiteral("--config"), c.fileName()},
                             m_dir.filePath(QStringLiteral("log"))))
            return fail(m_process.error());
        if (!WaitForLoopbackPort(m_port)) {
            stop();
            return fail(QStringLiteral("radicale does not listen: ") + logText());
        }
        return true;
    }

    void stop() { m_process.stop(); }

    int port() const { return m_port; }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(certFile.isEmpty() ? u"http" : u"https")
            .arg(m_port)
            .arg(path);
    }
    QString error() const { return m_error; }
    QString logText() const {
        QFile f(m_dir.filePath(QStringLiteral("log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString storagePath() const { return m_dir.filePath(QStringLiteral("collections")); }
    QString logLevel = QStringLiteral("warning");

private:
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    ChildProcess m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace mrby::test
