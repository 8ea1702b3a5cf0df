// The transfers between the store and a CardDAV server, side by side with their
// floors, in one run:
//
//   to the cloud:   TransferToCloud of N store contacts into an empty address
//   book, against storing
//                   the same cards (already made from the store's vCards) with
//                   Store alone;
//   from the cloud: TransferFromCloud of those N cards into an empty folder,
//   against the import of
//                   the same cards from one vCard file (the runner of "Mrby -x
//                   0").
//
// Every figure is the fastest of a few rounds; each round uses new address
// books and folders. The server is whatever --url points at (bench/run-cloud.sh
// starts Radicale on 127.0.0.1).
//
//   MRBY_PASSWORD=TEXT cloud_bench --url URL --user NAME --cards FILE [--work
//   DIR] [--rounds N]

#include "carddav/client/CardDAV.h"
#include "cloud/CloudTransfer.h"
#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "tasks/ImportExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <vector>

using namespace mrby;

namespace {

// Filled in by main: url, user, cards and work from their flags, password only from MRBY_PASSWORD,
// and rounds never below 1.
struct Options {
    QString url, user, password, cards, work;
    int rounds = 3;
};

// prepareStore must run before any timing method, because it sets m_session, m_source and
// m_contacts, which all of them use; run keeps that order.
class Bench {
public:
    explicit Bench(const Options& o) : m_o(o) {}

    void run() {
        prepareStore();
        std::printf("contacts: %d, rounds: %d, server: %s\n", m_contacts, m_o.rounds, qPrintable(m_o.url));
        // Each figure starts at 1e99 so the first round's time always wins std::min. Each figure
        // keeps its own best round, so a ratio may set figures from different rounds side by side.
        double storeAlone = 1e99, toCloud = 1e99, load = 1e99, fromCloud = 1e99, fromFiles = 1e99;
        for (int round = 1; round <= m_o.rounds; ++round) {
            storeAlone = std::min(storeAlone, timeStoreAlone(round));
            QString book;
            // timeTransferTo gives back the URL of the book it filled, and timeTransferFrom reads
            // that same book, so these two calls must stay in this order within a round.
            toCloud = std::min(toCloud, timeTransferTo(round, book));
            double loaded = 0;
            fromCloud = std::min(fromCloud, timeTransferFrom(round, book, loaded));
            load = std::min(load, loaded);
            // This must follow timeTransferFrom, which writes the from-server.vcf file that the
            // import renames into its own folder.
            fromFiles = std::min(fromFiles, timeFileImport(round));
        }
        // A time of zero gives a rate of 0 rather than a division by zero; for example, 1000
        // contacts in 2.5 s print 400.0 contacts/s.
        auto rate = [this](double s) { return s > 0 ? m_contacts / s : 0.0; };
        std::printf("%-34s %9s %12s\n", "", "seconds", "contacts/s");
        std::printf("%-34s %9.3f %12.1f\n", "store -> server, Store alone", storeAlone, rate(storeAlone));
        std::printf("%-34s %9.3f %12.1f\n", "store -> server, TransferToCloud", toCloud, rate(toCloud));
        std::printf("%-34s %9.3f %12.1f\n", "server -> memory, LoadAllContacts", load, rate(load));
        std::printf("%-34s %9.3f %12.1f\n", "server -> store, TransferFromCloud", fromCloud, rate(fromCloud));
        std::printf("%-34s %9.3f %12.1f\n", "file -> store, vCard import", fromFiles, rate(fromFiles));
        std::printf("ratio to the cloud   (TransferToCloud / Store alone): %.2fx "
                    "(target at most 1.3x)\n",
                    toCloud / storeAlone);
        std::printf("ratio from the cloud (TransferFromCloud / import):    %.2fx "
                    "(target at most 1.5x)\n",
                    fromCloud / fromFiles);
        // TransferFromCloud's time leaves out the LoadAllContacts done before it, so the load is
        // added back here; for example, (1.2 + 0.3) / 1.0 prints 1.50x.
        std::printf("  with the loading of the cards:                      %.2fx\n",
                    (fromCloud + load) / fromFiles);
    }

private:
    // The source contacts: the cards imported into the store once.
    void prepareStore() {
        m_session = CreateSession(m_o.work + QStringLiteral("/bench.sqlite"));
        m_session->LogOn();
        const QString in = m_o.work + QStringLiteral("/in");
        QDir().mkpath(in);
        // QFile::copy does not overwrite an existing file, so a cards.vcf left by an earlier run
        // in the same --work folder is removed first.
        QFile::remove(in + QStringLiteral("/cards.vcf"));
        if (!QFile::copy(m_o.cards, in + QStringLiteral("/cards.vcf")))
            throw FileError(QStringLiteral("Cannot copy %1").arg(m_o.cards));
        m_source = m_session->CreateFolder(QStringLiteral("\\\\Personal Folders\\Source"));
        TaskInputs inputs;
        inputs.FolderEntryID = m_source->EntryID();
        inputs.FolderStoreID = m_source->StoreID();
        inputs.Edit2 = in + QLatin1Char('/');
        NullTaskHost host;
        // The number imported here is the N that every later step checks its count against; an
        // empty import stops the run.
        m_contacts = ImportVCardFiles(inputs, host, m_session.get()).count;
        if (m_contacts == 0) throw Error(QStringLiteral("No contacts in %1").arg(m_o.cards));
    }

    std::unique_ptr<TCDAddressbook> newBook(const QString& name) {
        auto book = std::make_unique<TCDAddressbook>();
        book->SetBaseURL(m_o.url);
        book->SetUserName(m_o.user);
        book->SetPassword(m_o.password);
        book->CreateAddressbook(name);
        // The last book listed is taken as the one just created. Its base URL becomes the field
        // after the first '=' of that entry.
        book->SetBaseURL(book->Addressbooks().last().section(u'=', 1));
        return book;
    }

    // The floor: the same cards the transfer makes, made beforehand, then stored
    // one by one.
    double timeStoreAlone(int round) {
        // Each round gets a new address book, so cards stored in earlier rounds never share a book
        // with this round's cards.
        auto book = newBook(QStringLiteral("floor %1").arg(round));
        auto items = m_source->Items();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("card.vcf"));
        std::vector<TCDContact*> cards;
        // The store's items are counted from 1 to Count inclusive.
        for (int i = 1; i <= items->Count(); ++i) {
            // The old file is removed first, so a SaveAs that writes nothing makes the open below
            // fail. Without this, the previous contact's card would be read again.
            QFile::remove(file);
            items->Item(i)->SaveAs(file, olVCard);
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly)) throw FileError(QStringLiteral("Cannot read %1").arg(file));
            TCDContact* c = book->NewContact();
            // The UID that NewContact gave is kept and put back if the card from the store carries
            // none.
            const QString uid = c->UID();
            c->SetvCard(QString::fromUtf8(f.readAll()));
            if (c->UID().isEmpty()) c->SetUID(uid);
            c->SetStored(false);
            cards.push_back(c);
        }
        // Only the Store calls are timed; making the cards above stays outside the floor.
        QElapsedTimer t;
        t.start();
        for (TCDContact* c : cards)
            c->Store(false);
        return t.nsecsElapsed() / 1e9;
    }

    double timeTransferTo(int round, QString& bookUrl) {
        auto book = newBook(QStringLiteral("transfer %1").arg(round));
        bookUrl = book->BaseURL();
        CloudTaskInputs inputs;
        inputs.IsGoogle = false;
        inputs.FolderEntryID = m_source->EntryID();
        inputs.FolderStoreID = m_source->StoreID();
        inputs.ComboBox1 = QStringLiteral("(all contacts)");
        inputs.GroupIndex = 0;
        CloudServices services;
        services.session = m_session.get();
        services.icloud = book.get();
        NullTaskHost host;
        QElapsedTimer t;
        t.start();
        // The timer covers TransferToCloud alone. check runs after the time is taken and throws if
        // any contact failed or the count is not N.
        const CloudTaskResult r = TransferToCloud(inputs, host, services);
        const double s = t.nsecsElapsed() / 1e9;
        check(r, "TransferToCloud");
        return s;
    }

    // A new book object loads the server's book by URL, so nothing from the transfer's own objects
    // is reused. loadSeconds reports the load time separately.
    double timeTransferFrom(int round, const QString& bookUrl, double& loadSeconds) {
        TCDAddressbook book;
        book.SetBaseURL(bookUrl);
        book.SetUserName(m_o.user);
        book.SetPassword(m_o.password);
        QElapsedTimer t;
        t.start();
        book.LoadAllContacts();
        loadSeconds = t.nsecsElapsed() / 1e9;
        // The server must hold exactly N cards. Otherwise the two imports below would not be
        // compared on the same data.
        if (book.ContactCount() != m_contacts)
            throw Error(
                QStringLiteral("The server holds %1 cards, not %2").arg(book.ContactCount()).arg(m_contacts));

        // The same cards as one file, for the floor.
        QFile out(m_o.work + QStringLiteral("/from-server.vcf"));
        // Truncate replaces the previous round's file. The cards are written back to back as one
        // file.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw FileError(out.fileName());
        for (int i = 0; i < book.ContactCount(); ++i)
            out.write(book.GetContact(i)->vCard().toUtf8());
        out.close();

        // A new folder each round, so every TransferFromCloud imports into an empty folder.
        auto folder =
            m_session->CreateFolder(QStringLiteral("\\\\Personal Folders\\From cloud %1").arg(round));
        CloudTaskInputs inputs;
        inputs.IsGoogle = false;
        inputs.FolderEntryID = folder->EntryID();
        inputs.FolderStoreID = folder->StoreID();
        inputs.ComboBox1 = QStringLiteral("(all contacts)");
        CloudServices services;
        services.session = m_session.get();
        services.icloud = &book;
        NullTaskHost host;
        // The timer is restarted so that neither the load nor the file writing above counts toward
        // the transfer.
        t.restart();
        const CloudTaskResult r = TransferFromCloud(inputs, host, services);
        const double s = t.nsecsElapsed() / 1e9;
        check(r, "TransferFromCloud");
        return s;
    }

    double timeFileImport(int round) {
        const QString in = m_o.work + QStringLiteral("/files %1").arg(round);
        QDir().mkpath(in);
        QFile::remove(in + QStringLiteral("/cards.vcf"));
        // The rename's result is not checked; if the file is missing, the count check below
        // throws.
        QFile::rename(m_o.work + QStringLiteral("/from-server.vcf"), in + QStringLiteral("/cards.vcf"));
        auto folder =
            m_session->CreateFolder(QStringLiteral("\\\\Personal Folders\\From files %1").arg(round));
        TaskInputs inputs;
        inputs.FolderEntryID = folder->EntryID();
        inputs.FolderStoreID = folder->StoreID();
        inputs.Edit2 = in + QLatin1Char('/');
        NullTaskHost host;
        QElapsedTimer t;
        t.start();
        const FileTaskResult r = ImportVCardFiles(inputs, host, m_session.get());
        const double s = t.nsecsElapsed() / 1e9;
        if (r.count != m_contacts)
            throw Error(
                QStringLiteral("The file import took %1 contacts, not %2").arg(r.count).arg(m_contacts));
        return s;
    }

    // r.failures.value(0) gives the first failure message, or an empty string when the count alone
    // is wrong.
    void check(const CloudTaskResult& r, const char* what) {
        if (r.count != m_contacts || !r.failures.isEmpty())
            throw Error(QStringLiteral("%1 moved %2 of %3 contacts: %4")
                            .arg(QLatin1String(what))
                            .arg(r.count)
                            .arg(m_contacts)
                            .arg(r.failures.value(0)));
    }

    Options m_o;
    std::unique_ptr<IRDOSession> m_session;
    std::shared_ptr<IRDOFolder> m_source;
    int m_contacts = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    Options o;
    const QStringList args = app.arguments();
    // Arguments are read in name and value pairs, and unknown names are skipped. A trailing lone
    // argument is ignored. A --rounds value of 0, or one that is not a number, becomes 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == QLatin1String("--url"))
            o.url = value;
        else if (name == QLatin1String("--user"))
            o.user = value;
        else if (name == QLatin1String("--cards"))
            o.cards = value;
        else if (name == QLatin1String("--work"))
            o.work = value;
        else if (name == QLatin1String("--rounds"))
            o.rounds = std::max(1, value.toInt());
    }
    o.password = qEnvironmentVariable("MRBY_PASSWORD");
    // Only the URL and the cards file are required; an empty user or password is passed on as it
    // is.
    if (o.url.isEmpty() || o.cards.isEmpty()) {
        std::fprintf(stderr, "usage: MRBY_PASSWORD=TEXT cloud_bench --url URL "
                             "--user NAME --cards FILE "
                             "[--work DIR] [--rounds N]\n");
        return 2;
    }
    // This folder is used only when --work is empty, and it is removed when main returns, after
    // the benchmark has finished with it.
    QTemporaryDir own;
    if (o.work.isEmpty()) o.work = own.path();
    // Only mrby::Error is caught. curl_global_cleanup runs on both the error path and the normal
    // path, matching the init above.
    try {
        Bench(o).run();
    } catch (const Error& e) {
        std::fprintf(stderr, "cloud_bench: %s\n", qPrintable(e.message()));
        curl_global_cleanup();
        return 1;
    }
    curl_global_cleanup();
    return 0;
}
