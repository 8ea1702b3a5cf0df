// The Google transfers through the People API, against an in-memory People API on loopback:
//
//  * requests for an export of 1,000 contacts into a group (target: at most 10);
//  * requests for an import of a group of N contacts, N = 10,000 by default (target: at most 60);
//  * the client's own time for that import (reading and parsing the answers, mapping each record and
//    storing it as a store contact) against "Mrby -x 0" of the same contacts from vCard files, in the
//    same run (target: at most 1.5x). The service runs in this process on threads of its own, so the
//    client's figure is the processor time of the thread that runs the client; the wall clock is
//    printed beside it.
//
//   people_bench --mrby PATH [--contacts N] [--work DIR]
//
// bench/run-people.sh builds everything and runs it.

#include "../tests/support/FakePeopleService.h"
#include "ProgramRun.h"
#include "cloud/CloudMapping.h"
#include "cloud/PeopleContacts.h"
#include "cloud/PeoplePerson.h"
#include "outlook/ContactStore.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace mrby;

namespace {

// Measures the People API client against an in-process fake service. It first counts the requests
// that exporting 1,000 contacts into a group takes. It then imports a group of N generated
// contacts several times, timing the fetch-and-map phase separately from the store phase by the
// calling thread's processor time. The last client round leaves its store on disk; every item in
// it is saved out as vCard into one file, which Mrby imports with "-x 0" for the same number of
// rounds. The processor times of the fastest client and peer rounds are then compared.
const QString kContacts = QStringLiteral("\\\\Personal Folders\\Contacts");
const QString kToken = QStringLiteral("bench-token");
// Each side runs this many times and only its lowest processor time is kept, so one run slowed by
// other load on the machine does not set the figure.
constexpr int kRounds = 3;

// Wall seconds and processor seconds of one measured phase; both start at zero.
struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Counts the calling thread only, so work done by the fake service's threads in this process is
// left out, unlike in the wall clock.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A contact with the fields people usually have; the same number gives the same contact.
TGContact makeContact(int i) {
    // The given name is picked by i mod 8 and the family name by (i / 8) mod 8, so only 64 pairs
    // exist, but appending i keeps every last name distinct; i = 10 gives "Chloé" and "Brown10".
    static const char* given[] = {"Anna", "Björn", "Chloé", "Dmitri", "Eva", "Farid", "Greta", "Hiro"};
    static const char* family[] = {"Andersen", "Brown",   "Čapek",  "Duarte",
                                   "Eriksson", "Fischer", "García", "Holm"};
    TGContact c;
    c.FirstName = QString::fromUtf8(given[i % 8]);
    c.LastName = QString::fromUtf8(family[(i / 8) % 8]) + QString::number(i);
    c.FullName = c.FirstName + QLatin1Char(' ') + c.LastName;
    c.Company = QStringLiteral("Company %1").arg(i % 97);
    c.JobTitle = QStringLiteral("Engineer");
    c.Notes = QStringLiteral("Met at the fair, row %1.").arg(i % 31);
    // Year 1950 to 1999, month 1 to 12, day 1 to 28, so the date is valid in every month; i = 10
    // gives 1960-11-11.
    c.BirthDay = QDate(1950 + i % 50, 1 + i % 12, 1 + i % 28);
    c.Emails = {{QStringLiteral("person%1@example.com").arg(i), ftWork, {}, true},
                {QStringLiteral("home%1@example.org").arg(i), ftHome, {}, false}};
    c.PhoneNumbers = {{QStringLiteral("+47 %1").arg(40000000 + i), ptMobile, {}, true},
                      {QStringLiteral("+47 %1").arg(22000000 + i), ptWork, {}, false}};
    TGPostalAddress a;
    a.AddressType = ftHome;
    a.Street = QStringLiteral("Storgata %1").arg(i % 200);
    a.City = QStringLiteral("Oslo");
    a.PostCode = QStringLiteral("0%1").arg(150 + i % 800);
    a.Country = QStringLiteral("Norway");
    c.PostalAddresses = {a};
    c.Websites = {{QStringLiteral("https://example.com/~p%1").arg(i), wtHomePage, {}}};
    return c;
}

// Points the client at the fake service's base address; every other option keeps its default.
PeopleOptions options(const test::FakePeopleService& service) {
    PeopleOptions o;
    o.Base = service.base();
    return o;
}

// Requests are counted from after the client is built, so anything sent before that point is
// excluded. The count is returned only if every contact has status 201 and the service holds
// exactly 1000 people; otherwise it throws.
int exportRequests() {
    test::FakePeopleService service;
    service.setToken(kToken);
    service.addGroup(QStringLiteral("bench"), QStringLiteral("Bench"));
    TPeopleContacts client(options(service), kToken);
    const size_t before = service.requestCount();
    for (int i = 0; i < 1000; ++i) {
        // Add is given the element inside the client's own list, which is where AddStatus is read
        // after Flush.
        TGContact& c = client.Contacts().emplace_back(makeContact(i));
        c.Groups.append({QStringLiteral("bench")});
        client.Add(c);
    }
    client.Flush();
    for (const auto& c : client.Contacts())
        if (c.AddStatus != 201) throw Error(QStringLiteral("A contact was not created: %1").arg(c.AddError));
    if (service.people().size() != 1000) throw Error(QStringLiteral("The service did not get 1000 contacts"));
    return int(service.requestCount() - before);
}

struct Import {
    int requests = 0;
    int contacts = 0;
    Run read;  // group list and members: receiving, parsing and mapping into records
    Run store; // every record into a new store contact, saved
};

// One timed import. The read phase covers fetching the group list, finding the group summarised
// "Bench" and fetching its members, and requests are counted over that phase only. The store phase
// maps each record into a new saved item.
Import importGroup(test::FakePeopleService& service, const QString& storePath, const QString& work) {
    Import r;
    TPeopleContacts client(options(service), kToken);
    const size_t before = service.requestCount();
    QElapsedTimer wall;
    wall.start();
    double cpu = threadCpu();
    client.GetContactGroups();
    QString id;
    for (const auto& g : client.Groups())
        if (g.Summary == QLatin1String("Bench")) id = g.ID;
    if (id.isEmpty()) throw Error(QStringLiteral("The group is not in the list"));
    client.GetContacts(id);
    r.read = {double(wall.nsecsElapsed()) / 1e9, threadCpu() - cpu};
    r.requests = int(service.requestCount() - before);
    r.contacts = int(client.Contacts().size());

    // Deletes the database and its write-ahead and shared-memory side files, so each round starts
    // from an empty store instead of adding to the previous round's items.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(storePath + suffix);
    wall.restart();
    cpu = threadCpu();
    {
        auto session = CreateSession(storePath);
        session->LogOn();
        auto items = session->GetFolderFromPath(kContacts)->Items();
        // Photos are fetched through the same client while mapping, so any such requests fall in
        // the store phase and not in the read count.
        const PhotoDownload photo = [&](const TGContact& c) { return client.DownloadPhoto(c); };
        for (const auto& record : client.Contacts()) {
            auto item = items->Add();
            GoogleContactToOutlook(record, *ContactView(item), photo, work);
            item->Save();
        }
    }
    r.store = {double(wall.nsecsElapsed()) / 1e9, threadCpu() - cpu};
    return r;
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    QString mrby, workDir;
    int contacts = 10000;
    const QStringList args = app.arguments();
    // Each option takes the following argument; an unknown option, or one with no value after it,
    // prints the usage and exits with 2.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == QLatin1String("--mrby") && more)
            mrby = args[++i];
        else if (args[i] == QLatin1String("--contacts") && more)
            contacts = args[++i].toInt();
        else if (args[i] == QLatin1String("--work") && more)
            workDir = args[++i];
        else {
            std::fprintf(stderr, "usage: people_bench --mrby PATH [--contacts N] [--work DIR]\n");
            return 2;
        }
    }
    // A non-numeric --contacts becomes 0 through toInt and is rejected here as well, though the
    // message only names --mrby.
    if (mrby.isEmpty() || contacts <= 0) {
        std::fprintf(stderr, "people_bench: --mrby is required (bench/run-people.sh gives it)\n");
        return 2;
    }
    // QTemporaryDir replaces the XXXXXX and removes the folder again when it goes out of scope.
    QTemporaryDir temp(workDir.isEmpty() ? QDir::tempPath() + QStringLiteral("/people-bench-XXXXXX")
                                         : QDir(workDir).filePath(QStringLiteral("people-bench-XXXXXX")));
    if (!temp.isValid()) {
        std::fprintf(stderr, "people_bench: cannot create a work folder\n");
        return 1;
    }
    try {
        const int exported = exportRequests();
        std::printf("Export of 1000 contacts into a group: %d requests (target at most 10)\n", exported);

        // Filled directly through addPerson rather than through a client, so building the data set
        // adds nothing to the measured import.
        test::FakePeopleService service;
        service.setToken(kToken);
        service.addGroup(QStringLiteral("bench"), QStringLiteral("Bench"));
        for (int i = 0; i < contacts; ++i) {
            TGContact c = makeContact(i);
            c.Groups.append({QStringLiteral("bench")});
            service.addPerson(ContactToPerson(c));
        }

        const QString work = temp.path();
        const QString clientStore = work + QStringLiteral("/client.sqlite");
        Import best;
        for (int round = 0; round < kRounds; ++round) {
            const Import r = importGroup(service, clientStore, work);
            // The kept round is the one with the lowest combined read and store processor time,
            // and its request count and wall times are reported with it.
            if (round == 0 ||
                r.read.cpuSeconds + r.store.cpuSeconds < best.read.cpuSeconds + best.store.cpuSeconds)
                best = r;
        }
        // Checked after the loop, so only the kept round's contact count is compared.
        if (best.contacts != contacts)
            throw Error(
                QStringLiteral("The import read %1 contacts, not %2").arg(best.contacts).arg(contacts));
        std::printf("Import of a group of %d contacts: %d requests (target at most 60)\n", contacts,
                    best.requests);

        // The peer: the same contacts as vCard files (written by the store from what the client stored),
        // imported by the unattended run into a store of its own.
        const QString in = work + QStringLiteral("/in");
        const QString config = work + QStringLiteral("/config");
        const QString tmp = work + QStringLiteral("/tmp");
        for (const QString& d : {in, config, tmp})
            QDir().mkpath(d);
        {
            auto session = CreateSession(clientStore);
            session->LogOn();
            auto items = session->GetFolderFromPath(kContacts)->Items();
            QFile all(in + QStringLiteral("/contacts.vcf"));
            if (!all.open(QIODevice::WriteOnly))
                throw FileError(QStringLiteral("Cannot write %1").arg(all.fileName()));
            const QString one = work + QStringLiteral("/one.vcf");
            // Items are numbered from 1. Each one is saved to the same scratch file and appended
            // to contacts.vcf, giving one file with all cards in store order.
            for (int i = 1, n = items->Count(); i <= n; ++i) {
                items->Item(i)->SaveAs(one, olVCard);
                QFile f(one);
                if (!f.open(QIODevice::ReadOnly)) throw FileError(QStringLiteral("Cannot read %1").arg(one));
                all.write(f.readAll());
            }
            QFile::remove(one);
        }
        const QProcessEnvironment env = bench::FolderEnvironment(work, config, tmp);
        // The peer's store lies under the config folder passed in the environment. Removing it
        // before each round makes every run import into an empty store.
        const QString peerStore = config + QStringLiteral("/Brisel/Marrowby");
        Run peer;
        for (int round = 0; round < kRounds; ++round) {
            QDir(peerStore).removeRecursively();
            const bench::ProgramRun r =
                bench::RunProgram(mrby,
                                  {QStringLiteral("-x"), QStringLiteral("0"), kContacts, QStringLiteral("-1"),
                                   in + QLatin1Char('/'), QStringLiteral("0")},
                                  env);
            if (r.exitCode != 0) throw Error(QStringLiteral("Mrby -x 0 failed (exit %1)").arg(r.exitCode));
            // Same rule as for the client: keep the round with the least processor time.
            if (round == 0 || r.cpuSeconds < peer.cpuSeconds) peer = {r.seconds, r.cpuSeconds};
        }
        {
            // After the last round, the peer store must hold exactly N contacts, so the comparison
            // is made over the same work.
            auto session = CreateSession(peerStore + QStringLiteral("/contacts.sqlite"));
            session->LogOn();
            const int n = session->GetFolderFromPath(kContacts)->Items()->Count();
            if (n != contacts)
                throw Error(QStringLiteral("Mrby -x 0 stored %1 contacts, not %2").arg(n).arg(contacts));
        }

        const double clientCpu = best.read.cpuSeconds + best.store.cpuSeconds;
        const double clientWall = best.read.seconds + best.store.seconds;
        std::printf("\nImport of %d contacts (fastest of %d runs each):\n", contacts, kRounds);
        std::printf("  %-44s cpu %6.2f s  wall %6.2f s\n", "client: read, parse and map (People API)",
                    best.read.cpuSeconds, best.read.seconds);
        std::printf("  %-44s cpu %6.2f s  wall %6.2f s\n", "client: records into the store",
                    best.store.cpuSeconds, best.store.seconds);
        std::printf("  %-44s cpu %6.2f s  wall %6.2f s  %7.0f contacts/s\n", "client: together", clientCpu,
                    clientWall, contacts / clientWall);
        std::printf("  %-44s cpu %6.2f s  wall %6.2f s  %7.0f contacts/s\n",
                    "Mrby -x 0 of the same contacts (vCard)", peer.cpuSeconds, peer.seconds,
                    contacts / peer.seconds);
        // A ratio above 1 means the client spent more processor time than the peer did on the same
        // contacts.
        std::printf(
            "  client / Mrby -x 0: %.2fx processor time (%.2fx wall clock; the wall clock of the client "
            "includes the service, which runs in this process)  target at most 1.5x\n",
            clientCpu / peer.cpuSeconds, clientWall / peer.seconds);
    } catch (const Error& e) {
        std::fprintf(stderr, "people_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    curl_global_cleanup();
    return 0;
}
