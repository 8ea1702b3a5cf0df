// Import and export through the unattended run of the program, side by side with their floors.
//
// Import: "Mrby -x 0" of a folder holding one file of N contacts, against "mrby-store import" of the
// same contacts already cut into one file each (the store itself: add, import, save per contact).
// Export: "Mrby -x 1" of those N contacts, one file per contact and all in one file, against saving
// the same items one by one with SaveAs in this program.
// Every run is a separate process and every figure the fastest of three runs; the peak resident
// memory of each is measured, and with --small-cards the same runs on a quarter of the contacts show
// whether memory grows with the number of contacts.
//
//   import_export_bench --cards FILE --mrby PATH --store-tool PATH [--small-cards FILE] [--work DIR]
//
// bench/run-import-export.sh builds everything and runs it on generated cards.

#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "tasks/SplitCombine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mrby;

namespace {

const QString kContacts = QStringLiteral("\\\\Personal Folders\\Contacts");
// Runs of each kind; the fastest counts.
constexpr int kRounds = 3;

struct Run {
    double seconds = 0;    // wall clock
    double cpuSeconds = 0; // user and system time of the process
    double peakMb = 0;
    double anonMb = 0; // the largest anonymous part seen
    int exitCode = -1;
};

// The resident memory of a running process: its peak so far (VmHWM; the rusage of a spawned child
// would carry this program's own peak into it, through the exec) and its anonymous part now
// (RssAnon: the heap, without the pages of the store's file that SQLite maps).
struct Memory {
    double peakMb = 0;
    double anonMb = 0;
};

Memory memoryOf(pid_t pid) {
    Memory m;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const double mb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        if (line.startsWith("VmHWM:")) m.peakMb = mb;
        if (line.startsWith("RssAnon:")) m.anonMb = mb;
    }
    return m;
}

// Starts a program with its output thrown away and waits for it. The disk is brought to rest first,
// so a run does not pay for what the one before it left to write.
Run spawn(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    std::vector<QByteArray> argStore{QFile::encodeName(program)};
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString& e : env.toStringList())
        envStore.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    ::sync();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    Run run;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw Error(QStringLiteral("Cannot start %1.").arg(program));
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw Error(QStringLiteral("Lost %1.").arg(program));
        const Memory m = memoryOf(pid);
        run.peakMb = std::max(run.peakMb, m.peakMb);
        run.anonMb = std::max(run.anonMb, m.anonMb);
        ::usleep(2000);
    }
    run.seconds = t.nsecsElapsed() / 1e9;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void require(const Run& run, const char* what) {
    if (run.exitCode != 0)
        throw Error(QStringLiteral("%1 failed (exit %2)").arg(QLatin1String(what)).arg(run.exitCode));
}

int itemCount(const QString& storePath) {
    auto session = CreateSession(storePath);
    session->LogOn();
    return session->GetFolderFromPath(kContacts)->Items()->Count();
}

int fileCount(const QString& folder) {
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}

struct Figures {
    int contacts = 0;
    Run import, floor, exportEach, exportOne;
    double peerSeconds = 0, peerCpuSeconds = 0;
};

Figures measure(const QString& cardsFile, const QString& mrby, const QString& storeTool,
                const QString& work) {
    Figures f;
    const QString in = work + QStringLiteral("/in");
    const QString split = work + QStringLiteral("/split");
    const QString config = work + QStringLiteral("/config");
    const QString tmp = work + QStringLiteral("/tmp");
    for (const QString& d : {in, split, config, tmp})
        QDir().mkpath(d);
    if (!QFile::link(QFileInfo(cardsFile).absoluteFilePath(), in + QStringLiteral("/cards.vcf")) &&
        !QFile::copy(cardsFile, in + QStringLiteral("/cards.vcf")))
        throw FileError(QStringLiteral("Cannot put the cards into %1").arg(in));

    // The store's floor works on the contacts already cut out, one file each.
    NullTaskHost quiet;
    SplitVCardFile(cardsFile, split, 0, quiet);
    const QStringList files = FindVCardFiles(split);
    f.contacts = int(files.size());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), work);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("TMPDIR"), tmp);
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(display));
    const QString store = config + QStringLiteral("/Brisel/Marrowby/contacts.sqlite");

    // Each figure is the fastest of a few runs, the runs of a task and of its peer taking turns, so
    // that a busy moment of the machine does not decide a ratio.
    auto keepFastest = [](Run& best, const Run& run) {
        if (best.exitCode != 0 || run.seconds < best.seconds) best = run;
    };
    const QString floorStore = work + QStringLiteral("/floor.sqlite");
    const QString storeFolder = config + QStringLiteral("/Brisel/Marrowby");
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(floorStore + suffix);
        Run floor = spawn(
            storeTool,
            QStringList{QStringLiteral("--store"), floorStore, QStringLiteral("import"), kContacts} + files,
            env);
        require(floor, "mrby-store import");
        keepFastest(f.floor, floor);

        QDir(storeFolder).removeRecursively();
        Run import = spawn(mrby,
                           {QStringLiteral("-x"), QStringLiteral("0"), kContacts, QStringLiteral("-1"),
                            in + QLatin1Char('/'), QStringLiteral("0")},
                           env);
        require(import, "Mrby -x 0");
        keepFastest(f.import, import);
        if (itemCount(store) != f.contacts || itemCount(floorStore) != f.contacts)
            throw Error(QStringLiteral("The imports hold %1 and %2 contacts, not %3")
                            .arg(itemCount(store))
                            .arg(itemCount(floorStore))
                            .arg(f.contacts));
    }

    const QString each = work + QStringLiteral("/each/");
    const QString one = work + QStringLiteral("/one/");
    const QString peer = work + QStringLiteral("/peer");
    f.peerSeconds = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        QDir(each).removeRecursively();
        Run run = spawn(mrby,
                        {QStringLiteral("-x"), QStringLiteral("1"), kContacts, QStringLiteral("-1"), each,
                         QStringLiteral("-1"), QStringLiteral("false")},
                        env);
        require(run, "Mrby -x 1 (one file per contact)");
        keepFastest(f.exportEach, run);

        QDir(one).removeRecursively();
        run = spawn(mrby,
                    {QStringLiteral("-x"), QStringLiteral("1"), kContacts, QStringLiteral("-1"), one,
                     QStringLiteral("-1"), QStringLiteral("true")},
                    env);
        require(run, "Mrby -x 1 (one file)");
        keepFastest(f.exportOne, run);
        if (fileCount(each) != f.contacts || fileCount(one) != 1)
            throw Error(
                QStringLiteral("The exports wrote %1 and %2 files").arg(fileCount(each)).arg(fileCount(one)));

        // The export's peer: the same items saved one by one, in this process.
        QDir(peer).removeRecursively();
        QDir().mkpath(peer);
        ::sync();
        QElapsedTimer t;
        t.start();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        {
            auto session = CreateSession(store);
            session->LogOn();
            auto items = session->GetFolderFromPath(kContacts)->Items();
            const int count = items->Count();
            for (int i = 1; i <= count; ++i)
                items->Item(i)->SaveAs(peer + QStringLiteral("/%1.vcf").arg(i), olVCard);
        }
        const double seconds = t.nsecsElapsed() / 1e9;
        getrusage(RUSAGE_SELF, &after);
        if (seconds < f.peerSeconds) {
            f.peerSeconds = seconds;
            f.peerCpuSeconds = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                               double(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                               double(after.ru_utime.tv_usec - before.ru_utime.tv_usec +
                                      after.ru_stime.tv_usec - before.ru_stime.tv_usec) /
                                   1e6;
        }
    }
    return f;
}

void line(const char* what, const Run& r, int contacts) {
    std::printf("  %-34s %7.2f s  %7.0f contacts/s  (cpu %6.2f s)  peak %6.1f MB\n", what, r.seconds,
                contacts / r.seconds, r.cpuSeconds, r.peakMb);
}

void ratio(const char* what, const Run& r, double peerSeconds, double peerCpu) {
    std::printf("  %-40s %5.2fx  (cpu %5.2fx)  target at most 1.5x\n", what, r.seconds / peerSeconds,
                r.cpuSeconds / peerCpu);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString cardsFile, smallCards, mrby, storeTool, workDir;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == QLatin1String("--cards") && more)
            cardsFile = args[++i];
        else if (a == QLatin1String("--small-cards") && more)
            smallCards = args[++i];
        else if (a == QLatin1String("--mrby") && more)
            mrby = args[++i];
        else if (a == QLatin1String("--store-tool") && more)
            storeTool = args[++i];
        else if (a == QLatin1String("--work") && more)
            workDir = args[++i];
        else {
            std::fprintf(stderr, "usage: import_export_bench --cards FILE --mrby PATH --store-tool PATH "
                                 "[--small-cards FILE] [--work DIR]\n");
            return 2;
        }
    }
    if (cardsFile.isEmpty() || mrby.isEmpty() || storeTool.isEmpty()) {
        std::fprintf(stderr, "import_export_bench: --cards, --mrby and --store-tool are required "
                             "(bench/run-import-export.sh gives them)\n");
        return 2;
    }
    QTemporaryDir temp(workDir.isEmpty()
                           ? QDir::tempPath() + QStringLiteral("/import-export-bench-XXXXXX")
                           : QDir(workDir).filePath(QStringLiteral("import-export-bench-XXXXXX")));
    if (!temp.isValid()) {
        std::fprintf(stderr, "import_export_bench: cannot create a work folder\n");
        return 1;
    }
    try {
        const Figures f = measure(cardsFile, mrby, storeTool, temp.filePath(QStringLiteral("large")));
        const int n = f.contacts;
        std::printf("Import and export of %d contacts (each run a process of its own)\n", n);
        line("Mrby -x 0 (one file of contacts)", f.import, n);
        line("mrby-store import (already split)", f.floor, n);
        ratio("import / store floor:", f.import, f.floor.seconds, f.floor.cpuSeconds);
        std::printf("\n");
        line("Mrby -x 1, one file per contact", f.exportEach, n);
        line("Mrby -x 1, all in one file", f.exportOne, n);
        Run peer;
        peer.seconds = f.peerSeconds;
        peer.cpuSeconds = f.peerCpuSeconds;
        line("SaveAs one by one (in this process)", peer, n);
        ratio("export per contact / SaveAs:", f.exportEach, f.peerSeconds, f.peerCpuSeconds);
        ratio("export in one file / SaveAs:", f.exportOne, f.peerSeconds, f.peerCpuSeconds);

        if (!smallCards.isEmpty()) {
            const Figures s = measure(smallCards, mrby, storeTool, temp.filePath(QStringLiteral("small")));
            std::printf("\nPeak memory, %d contacts -> %d contacts (the store maps its file into memory; the "
                        "anonymous part is what the run itself holds):\n",
                        s.contacts, n);
            auto show = [](const char* what, const Run& small, const Run& large) {
                std::printf("  %-16s peak %6.1f MB -> %6.1f MB, anonymous %6.1f MB -> %6.1f MB\n", what,
                            small.peakMb, large.peakMb, small.anonMb, large.anonMb);
            };
            show("import", s.import, f.import);
            show("export per file", s.exportEach, f.exportEach);
            show("export one file", s.exportOne, f.exportOne);
            show("(store floor)", s.floor, f.floor);
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "import_export_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
