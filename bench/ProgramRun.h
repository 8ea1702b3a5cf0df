#pragma once

// Running one of our programs from a benchmark, as a process of its own, and measuring it.

#include "../tests/support/ChildProcess.h"
#include "platform/Errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mrby::bench {

struct ProgramRun {
    double seconds = 0;    // wall clock
    double cpuSeconds = 0; // user and system time of the process
    double peakMb = 0;     // the peak resident memory
    double anonMb = 0;     // the largest anonymous part seen
    int exitCode = -1;
};

// The environment of a program that must keep to a folder of the benchmark's own: its home, its
// settings and its temporary files there, and no display.
inline QProcessEnvironment FolderEnvironment(const QString& home, const QString& config, const QString& tmp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("TMPDIR"), tmp);
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(display));
    return env;
}

namespace detail {
// The resident memory of a running process: its peak so far (VmHWM; the rusage of a spawned child
// would carry this program's own peak into it, through the exec) and its anonymous part now
// (RssAnon: the heap, without the pages of the store's file that SQLite maps).
inline void LookAtMemory(pid_t pid, ProgramRun& run) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const double mb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        if (line.startsWith("VmHWM:")) run.peakMb = std::max(run.peakMb, mb);
        if (line.startsWith("RssAnon:")) run.anonMb = std::max(run.anonMb, mb);
    }
}
} // namespace detail

// Starts a program with its output thrown away and waits for it, looking at its memory every 2 ms.
// The disk is brought to rest first, so a run does not pay for what the one before it left to write.
// Throws mrby::Error when the program cannot be started; its exit status is the caller's to judge.
inline ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& env) {
    const test::CStringArray argv(QStringList{program} + arguments);
    const test::CStringArray envp(env.toStringList());

    ::sync();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    ProgramRun run;
    const int started = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw Error(QStringLiteral("Cannot start %1.").arg(program));
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw Error(QStringLiteral("Lost %1.").arg(program));
        detail::LookAtMemory(pid, run);
        ::usleep(2000);
    }
    run.seconds = double(t.nsecsElapsed()) / 1e9;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace mrby::bench
