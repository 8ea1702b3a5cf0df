#pragma once

// Runs one of the program's built executables the way a user or a script would: arguments, an
// environment, bytes on standard input; it returns how it ended and what it wrote.
//
// The paths come from the build (tests/CMakeLists.txt defines one per executable it knows and builds
// it before the tests). A test of a tool that this build lacks fails; it never skips, so a broken
// build cannot pass its tests by having fewer of them.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

namespace mrby::test {

enum class Tool { Mrby, MrbyVCard, MrbyStore, MrbyDav, MrbyCloud };

inline const char* toolName(Tool tool) {
    switch (tool) {
    case Tool::Mrby:
        return "Mrby";
    case Tool::MrbyVCard:
        return "mrby-vcard";
    case Tool::MrbyStore:
        return "mrby-store";
    case Tool::MrbyDav:
        return "mrby-dav";
    case Tool::MrbyCloud:
        return "mrby-cloud";
    }
    return "?";
}

// The executable's path as the build gave it; empty when this build has none (or did not give it to
// this test program).
inline QString toolPath(Tool tool) {
    switch (tool) {
#ifdef MRBY_TOOL_MRBY
    case Tool::Mrby:
        return QStringLiteral(MRBY_TOOL_MRBY);
#endif
#ifdef MRBY_TOOL_MRBY_VCARD
    case Tool::MrbyVCard:
        return QStringLiteral(MRBY_TOOL_MRBY_VCARD);
#endif
#ifdef MRBY_TOOL_MRBY_STORE
    case Tool::MrbyStore:
        return QStringLiteral(MRBY_TOOL_MRBY_STORE);
#endif
#ifdef MRBY_TOOL_MRBY_DAV
    case Tool::MrbyDav:
        return QStringLiteral(MRBY_TOOL_MRBY_DAV);
#endif
#ifdef MRBY_TOOL_MRBY_CLOUD
    case Tool::MrbyCloud:
        return QStringLiteral(MRBY_TOOL_MRBY_CLOUD);
#endif
    default:
        return {};
    }
}

struct ToolRun {
    // The exit status; -1 when the tool did not start, crashed or was stopped for taking too long.
    int exitCode = -1;
    QByteArray out, err;

    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

struct ToolOptions {
    // The tool's environment; the test's own unless given.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Written to its standard input, which is then closed.
    QByteArray input;
    QString workingDirectory;
    int timeoutMs = 120000;
    // Called with each whole line the tool writes on standard error (without its end), while the tool
    // runs: for a test that answers what the tool asks of a user, as a browser answers a sign-in.
    std::function<void(const QByteArray& line)> onErrorLine;
};

// Runs the tool to its end. A missing tool, one that does not start and one that takes longer than the
// time-out are test failures; the returned run then has exit code -1 and says why on err.
inline ToolRun runTool(Tool tool, const QStringList& args, const ToolOptions& options = {}) {
    ToolRun run;
    const QString path = toolPath(tool);
    if (path.isEmpty()) {
        ADD_FAILURE() << toolName(tool)
                      << " is not part of this build, or not among the TOOLS of this test program "
                         "(tests/CMakeLists.txt)";
        run.err = "not built";
        return run;
    }
    QProcess p;
    p.setProcessEnvironment(options.environment);
    if (!options.workingDirectory.isEmpty()) p.setWorkingDirectory(options.workingDirectory);
    p.start(path, args);
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "cannot start " << path.toStdString() << ": " << p.errorString().toStdString();
        run.err = p.errorString().toUtf8();
        return run;
    }
    if (!options.input.isEmpty()) p.write(options.input);
    p.closeWriteChannel();
    const QDeadlineTimer deadline(options.timeoutMs);
    if (options.onErrorLine) {
        // Standard error is read as it comes (standard output is buffered meanwhile); the wait ends
        // with new bytes, the tool's end or the time-out.
        p.setReadChannel(QProcess::StandardError);
        QByteArray partial;
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            if (!p.waitForReadyRead(int(deadline.remainingTime()))) continue;
            const QByteArray bytes = p.readAllStandardError();
            run.err += bytes;
            partial += bytes;
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                options.onErrorLine(partial.left(end));
        }
    }
    // (waitForFinished says false for a tool that has already ended.)
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(int(deadline.remainingTime()))) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << toolName(tool) << " did not finish within " << options.timeoutMs << " ms";
        run.err = "did not finish";
        return run;
    }
    run.out = p.readAllStandardOutput();
    run.err += p.readAllStandardError();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

} // namespace mrby::test
