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

#include "ProgramRun.h"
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
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace mrby;

namespace {

const QString kContacts = QStringLiteral("\\\\Personal Folders\\Contacts");
// Runs of each kind; the fastest counts.
constexpr int kRounds = 3;

using Run = bench::ProgramRun;
using bench::RunProgram;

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

    const QProcessEnvironment env = bench::FolderEnvironment(work, config, tmp);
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
        Run floor = RunProgram(
            storeTool,
            QStringList{QStringLiteral("--store"), floorStore, QStringLiteral("import"), kContacts} + files,
            env);
        require(floor, "mrby-store import");
        keepFastest(f.floor, floor);

        QDir(storeFolder).removeRecursively();
        Run import = RunProgram(mrby,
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
        Run run = RunProgram(mrby,
                             {QStringLiteral("-x"), QStringLiteral("1"), kContacts, QStringLiteral("-1"),
                              each, QStringLiteral("-1"), QStringLiteral("false")},
                             env);
        require(run, "Mrby -x 1 (one file per contact)");
        keepFastest(f.exportEach, run);

        QDir(one).removeRecursively();
        run = RunProgram(mrby,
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
