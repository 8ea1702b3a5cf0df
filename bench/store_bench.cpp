// Contact store throughput: imports single-contact vCard files into a folder (one new item each, as the
// import task does), saves every item as a vCard again, and times Restrict over a large folder. When
// given mrby-vcard, it runs "mrby-vcard regen" on the same cards in the same run and prints the ratio.
//
//   store_bench --cards FILE [--regen PATH-TO-mrby-vcard] [--restrict-items N] [--work DIR]
//
// bench/run-store.sh builds everything and runs it on generated cards.

#include "outlook/ContactStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace mrby;

namespace {

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// Resident memory now (not the peak) without file pages: the store maps its database file, and those
// pages are the system's file cache rather than memory the import holds.
double currentMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 2 ? (fields[1].toDouble() - fields[2].toDouble()) * 4096 / 1048576.0 : 0;
}

// Cuts the file into one file per card, as the import task's split does.
QStringList splitCards(const QString& source, const QString& dir) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw FileError(QStringLiteral("Cannot read %1").arg(source));
    QStringList files;
    QByteArray card;
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        card += line;
        if (line.trimmed().compare("END:VCARD", Qt::CaseInsensitive) == 0) {
            QString name = QDir(dir).filePath(QStringLiteral("%1.vcf").arg(files.size() + 1));
            QFile out(name);
            if (!out.open(QIODevice::WriteOnly) || out.write(card) != card.size())
                throw FileError(QStringLiteral("Cannot write %1").arg(name));
            files << name;
            card.clear();
        }
    }
    return files;
}

double seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

// Processor time (user and system) of this process or of its finished children. The machine may be
// busy with other work; processor time shows what each side costs regardless.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 + double(usage.ru_stime.tv_sec) +
           usage.ru_stime.tv_usec / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString cardsFile, regenTool, workDir;
    int restrictItems = 100000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cards") && i + 1 < args.size())
            cardsFile = args[++i];
        else if (args[i] == QLatin1String("--regen") && i + 1 < args.size())
            regenTool = args[++i];
        else if (args[i] == QLatin1String("--restrict-items") && i + 1 < args.size())
            restrictItems = args[++i].toInt();
        else if (args[i] == QLatin1String("--work") && i + 1 < args.size())
            workDir = args[++i];
        else {
            std::fprintf(
                stderr,
                "usage: store_bench --cards FILE [--regen mrby-vcard] [--restrict-items N] [--work DIR]\n");
            return 2;
        }
    }
    if (cardsFile.isEmpty()) {
        std::fprintf(stderr, "store_bench: --cards FILE is required (bench/run-store.sh makes one)\n");
        return 2;
    }
    QTemporaryDir temp(workDir.isEmpty() ? QDir::tempPath() + QStringLiteral("/store-bench-XXXXXX")
                                         : QDir(workDir).filePath(QStringLiteral("store-bench-XXXXXX")));
    if (!temp.isValid()) {
        std::fprintf(stderr, "store_bench: cannot create a work folder\n");
        return 1;
    }
    try {
        const QString splitDir = temp.filePath(QStringLiteral("cards"));
        const QString outDir = temp.filePath(QStringLiteral("out"));
        QDir().mkpath(splitDir);
        QDir().mkpath(outDir);
        const QStringList files = splitCards(cardsFile, splitDir);
        const int n = int(files.size());
        std::printf("Contact store: %d single-contact vCard files\n", n);

        // --- import: Add, Import (format 6), Save, committed in batches of 500 as the import commands do
        auto session = CreateSession(temp.filePath(QStringLiteral("import.sqlite")));
        session->LogOn();
        auto folder = session->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"));
        auto items = folder->Items();
        double memTenth = 0;
        int failed = 0;
        QElapsedTimer t;
        t.start();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        {
            StoreBatch batch(*session);
            for (int i = 0; i < n; ++i) {
                try {
                    auto item = items->Add(QStringLiteral("IPM.Contact"));
                    item->Import(files[i], olVCard);
                    item->Save();
                    batch.saved();
                } catch (const Error& e) {
                    if (++failed <= 3) std::fprintf(stderr, "store_bench: %s\n", e.what());
                }
                if (i == n / 10) memTenth = currentMb();
            }
            batch.end();
        }
        const double importSecs = seconds(t);
        const double importCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const double memEnd = currentMb();
        std::printf("  import   %8.2f s  %9.0f items/s  (%.2f s processor time; %d failed)\n", importSecs,
                    n / importSecs, importCpu, failed);
        std::printf("  private resident memory after 10%% of the import %.1f MB, at the end %.1f MB\n",
                    memTenth, memEnd);

        // --- save-as of every item
        t.restart();
        const int count = items->Count();
        for (int i = 1; i <= count; ++i)
            items->Item(i)->SaveAs(QDir(outDir).filePath(QStringLiteral("%1.vcf").arg(i)), olVCard);
        const double saveSecs = seconds(t);
        std::printf("  save-as  %8.2f s  %9.0f items/s\n", saveSecs, count / saveSecs);

        // --- the peer: mrby-vcard regen of the same cards
        if (regenTool.isEmpty() || !QFile::exists(regenTool)) {
            std::printf("  mrby-vcard regen: missing (no --regen tool given or found); no ratio\n");
        } else {
            QProcess regen;
            regen.setStandardOutputFile(QProcess::nullDevice());
            regen.setStandardErrorFile(QProcess::nullDevice());
            const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
            t.restart();
            regen.start(regenTool, {QStringLiteral("regen"), cardsFile});
            regen.waitForFinished(-1);
            const double regenSecs = seconds(t);
            const double regenCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
            if (regen.exitStatus() != QProcess::NormalExit || regen.exitCode() != 0) {
                std::printf("  mrby-vcard regen failed (exit %d); no ratio\n", regen.exitCode());
            } else {
                std::printf("  mrby-vcard regen %8.2f s  %9.0f cards/s  (%.2f s processor time)\n", regenSecs,
                            n / regenSecs, regenCpu);
                std::printf(
                    "  import time / regen time: %.2fx elapsed, %.2fx processor  (target at most 3x)\n",
                    importSecs / regenSecs, regenCpu > 0 ? importCpu / regenCpu : 0.0);
            }
        }
        session.reset();

        // --- Restrict over a large folder
        if (restrictItems > 0) {
            // Items spread over a year, one every few minutes, so a three-day window holds about 1%.
            QDateTime clock(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
            const qint64 step = 365LL * 24 * 3600 / restrictItems;
            auto big =
                CreateSession(temp.filePath(QStringLiteral("restrict.sqlite")), [&clock] { return clock; });
            big->LogOn();
            auto bigItems = big->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"))->Items();
            t.restart();
            for (int i = 0; i < restrictItems; ++i) {
                clock = clock.addSecs(step);
                auto item = ContactView(bigItems->Add(QStringLiteral("IPM.Contact")));
                item->SetFirstName(QStringLiteral("First%1").arg(i));
                item->SetLastName(QStringLiteral("Last%1").arg(i % 997));
                item->SetCompanyName(QStringLiteral("Company %1").arg(i % 50));
                item->SetEmail1Address(QStringLiteral("user%1@example.com").arg(i));
                item->Save();
            }
            std::printf("\nRestrict over %d items (filled in %.1f s)\n", restrictItems, seconds(t));
            const char* filters[] = {
                "LastModificationTime >= '2024-05-01' and LastModificationTime <= '2024-05-03'",
                "[CompanyName] = 'Company 7'",
                "[FullName] >= 'First5' and not [CompanyName] = 'Company 1'",
            };
            for (const char* f : filters) {
                auto fresh =
                    big->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"))->Items();
                t.restart();
                fresh->Sort(QStringLiteral("LastModificationTime"), false);
                auto matched = fresh->Restrict(QString::fromLatin1(f));
                const int hits = matched->Count();
                const double ms = seconds(t) * 1000;
                std::printf("  %7.1f ms  %6d matches  %s\n", ms, hits, f);
            }
        }
        std::printf("\npeak resident memory %.1f MB (including mapped pages of the store files)\n", peakMb());
    } catch (const Error& e) {
        std::fprintf(stderr, "store_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
