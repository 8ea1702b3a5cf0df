#pragma once

// A program the tests start beside them (a server, a proxy): fork and exec, with both output channels
// going to a file.
//
// QProcess is not used for these. On the Qt this project builds with, it starts a child with a vfork
// that runs in the test's own memory until exec, and ThreadSanitizer then loses track of what the
// starting thread locks afterwards: it reports races on data the test guards correctly. A plain fork
// gives the child its own memory, and the sanitizer follows it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mrby::test {

// Texts as the null-terminated array of C strings that exec and posix_spawn take.
class CStringArray {
public:
    explicit CStringArray(const QStringList& texts) {
        for (const QString& t : texts)
            m_texts.push_back(t.toLocal8Bit());
        for (QByteArray& t : m_texts)
            m_pointers.push_back(t.data());
        m_pointers.push_back(nullptr);
    }
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_texts;
    std::vector<char*> m_pointers;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts the program (a full path) with the arguments; its standard output and error go to
    // outputFile, its input is empty. False, with the reason in error(), when it could not be run.
    bool start(const QString& program, const QStringList& arguments, const QString& outputFile) {
        stop();
        const CStringArray argv(QStringList{program} + arguments);
        const QByteArray out = outputFile.toLocal8Bit();
        const int outFd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int report[2]; // the child writes errno here when exec fails; exec closes it otherwise
        if (outFd < 0 || inFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            m_error = QStringLiteral("cannot prepare the start of ") + program;
            if (outFd >= 0) ::close(outFd);
            if (inFd >= 0) ::close(inFd);
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only what is safe between fork and exec: the child gets SIGTERM when the test process
            // dies (a crash or a sanitizer abort skips the destructors that stop it).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(inFd, 0);
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
            ::execv(argv.data()[0], argv.data());
            const int e = errno;
            [[maybe_unused]] const ssize_t written = ::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::close(outFd);
        ::close(inFd);
        ::close(report[1]);
        int childErrno = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &childErrno, sizeof childErrno);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (pid < 0 || got > 0) {
            if (pid > 0) ::waitpid(pid, nullptr, 0);
            m_error = program + QStringLiteral(" could not be started: ") +
                      QString::fromLocal8Bit(::strerror(pid < 0 ? errno : childErrno));
            return false;
        }
        m_pid = pid;
        return true;
    }

    bool running() {
        if (m_pid <= 0) return false;
        const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
        // ECHILD: somebody else collected it; it has ended all the same.
        if (done == m_pid || (done < 0 && errno == ECHILD)) m_pid = -1;
        return m_pid > 0;
    }

    // Waits up to timeoutMs for the program to end; true when it has.
    bool waitForFinished(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // True when the program ended by itself with status 0.
    bool succeeded() const { return m_pid <= 0 && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

    // Asks the program to end, and kills it when it has not within ten seconds.
    void stop() {
        if (!running()) return;
        ::kill(m_pid, SIGTERM);
        if (waitForFinished(10000)) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }

    QString error() const { return m_error; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    QString m_error;
};

} // namespace mrby::test
