// The CardDAV client's side of bench/run-dav.sh: one measured operation against a running server,
// printed as "name value" lines that the script sets beside its peers.
//
//   dav_bench load URL           LoadAllContacts: seconds, contacts, peak resident memory; then the
//                                same after finding the group cards, and once every contact has been
//                                used (read into its model)
//   dav_bench walk URL           LoadAllContacts, then every contact read, written as a card and
//                                compacted in turn: seconds of the walk, peak resident memory
//   dav_bench split URL          the same REPORT: seconds fetching, seconds reading the multi-status
//                                (the resources only, then with the cards), the answer's size, and
//                                the reading time per MB of 1, 2 and 4 times the answer
//   dav_bench multiget URL N M   LoadContactsETags, then the threaded MultiGet of every href with N
//                                workers of M hrefs each (seconds of the multiget alone)
//   dav_bench store URL FILE N   every card of FILE stored as a new contact with BatchStore(N)
//
// The user is in MRBY_USER, the password in MRBY_PASSWORD.

#include "carddav/client/CardDAV.h"
#include "carddav/client/Multistatus.h"
#include "cloud/CloudGroups.h"

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace mrby;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void SignIn(TCDAddressbook& book, const QString& url) {
    book.SetUserName(qEnvironmentVariable("MRBY_USER"));
    book.SetPassword(qEnvironmentVariable("MRBY_PASSWORD"));
    book.HTTP().Settings().PreemptiveBasic = true;
    book.SetBaseURL(url);
    // Radicale answers a Depth-1 PROPFIND of 10,000 cards only once it has built the whole answer, which
    // on a busy machine takes longer than the client's 30 s read time-out.
    book.SetReadTimeouts(600000, 600000);
}

const QByteArray kReport = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<C:addressbook-query "
                           "xmlns:C=\"urn:ietf:params:xml:ns:carddav\" "
                           "xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    <D:getcontenttype/>\r\n    "
                           "<D:getetag/>\r\n    <D:getlastmodified/>\r\n"
                           "    <C:address-data/>\r\n  </D:prop>\r\n  <C:filter/>\r\n</C:addressbook-query>";

int Run(const QStringList& a) {
    const QString mode = a.value(1), url = a.value(2);
    TCDAddressbook book;
    SignIn(book, url);
    if (mode == u"load") {
        const auto start = std::chrono::steady_clock::now();
        book.LoadAllContacts();
        std::printf("seconds %.3f\ncontacts %d\npeak_mb %.1f\n", Seconds(start), book.ContactCount(),
                    PeakMB());
        // The group list the sign-in shows next looks at every card, but reads only the groups.
        const auto listing = std::chrono::steady_clock::now();
        qsizetype groups = 0;
        for (int i = 0; i < book.ContactCount(); ++i)
            groups += IsGroup(*book.GetContact(i)) ? 1 : 0;
        std::printf("groups_seconds %.3f\ngroups %lld\ngroups_peak_mb %.1f\n", Seconds(listing),
                    static_cast<long long>(groups), PeakMB());
        // A card is read into its model at the first use of the contact: what using every contact
        // costs on top of the load.
        const auto reading = std::chrono::steady_clock::now();
        qsizetype named = 0;
        for (int i = 0; i < book.ContactCount(); ++i)
            named += book.GetContact(i)->FormattedName().isEmpty() ? 0 : 1;
        std::printf("read_seconds %.3f\nnamed %lld\nread_peak_mb %.1f\n", Seconds(reading),
                    static_cast<long long>(named), PeakMB());
        return 0;
    }
    if (mode == u"walk") {
        // As the import from the server goes through a loaded book: each contact read, written as a
        // card and compacted again before the next.
        book.LoadAllContacts();
        const auto start = std::chrono::steady_clock::now();
        qsizetype chars = 0;
        for (int i = 0; i < book.ContactCount(); ++i) {
            TCDContact* c = book.GetContact(i);
            chars += c->FormattedName().size() + c->vCard().size();
            c->Compact();
        }
        std::printf("walk_seconds %.3f\nwalk_chars %lld\nwalk_peak_mb %.1f\n", Seconds(start),
                    static_cast<long long>(chars), PeakMB());
        return 0;
    }
    if (mode == u"split") {
        THttpRequest r;
        r.Method = "REPORT";
        r.URL = url;
        r.Body = kReport;
        r.HasBody = true;
        r.ContentType = "application/xml; charset=\"utf-8\"";
        r.Depth = "1";
        auto start = std::chrono::steady_clock::now();
        const THttpResponse answer = book.HTTP().Perform(r);
        const double fetch = Seconds(start);
        // The reader the contact loads use, on the answer as received.
        start = std::chrono::steady_clock::now();
        size_t responses = 0;
        ReadDavResources(answer.Body, true, [&](TDavResource&) { ++responses; });
        const double reading = Seconds(start);
        start = std::chrono::steady_clock::now();
        book.ApplyMultigetResponse(answer.Body);
        // Each card read into its model (which otherwise waits for the contact's first use).
        for (int i = 0; i < book.ContactCount(); ++i)
            (void)book.GetContact(i)->UID();
        const double withCards = Seconds(start);
        std::printf("fetch_seconds %.3f\nread_seconds %.3f\nread_with_cards_seconds %.3f\nresponses %zu\n"
                    "answer_mb %.1f\n",
                    fetch, reading, withCards, responses, double(answer.Body.size()) / 1048576.0);
        // Linear in the size: the same responses repeated 2 and 4 times in one multi-status.
        const qsizetype open = answer.Body.indexOf('>', answer.Body.indexOf("multistatus")) + 1;
        const qsizetype close = answer.Body.lastIndexOf("</");
        if (open <= 0 || close < open) return 1;
        const QByteArray inner = answer.Body.mid(open, close - open);
        for (int times : {1, 2, 4}) {
            QByteArray text = answer.Body.left(open);
            for (int i = 0; i < times; ++i)
                text += inner;
            text += answer.Body.mid(close);
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                start = std::chrono::steady_clock::now();
                size_t read = 0;
                ReadDavResources(text, true, [&](TDavResource&) { ++read; });
                if (read != responses * size_t(times)) return 1;
                best = std::min(best, Seconds(start));
            }
            std::printf("read_ms_per_mb_%dx %.2f\n", times,
                        1000.0 * best / (double(text.size()) / 1048576.0));
        }
        return 0;
    }
    if (mode == u"multiget") {
        book.LoadContactsETags();
        for (int i = 0; i < book.ContactCount(); ++i)
            book.GetContact(i)->SetGetOnNextMultiget(true);
        const auto start = std::chrono::steady_clock::now();
        book.MultiGet(quint16(a.value(3).toInt()), quint16(a.value(4).toInt()), {}, {});
        int loaded = 0;
        for (int i = 0; i < book.ContactCount(); ++i)
            if (book.GetContact(i)->Loaded()) ++loaded;
        std::printf("seconds %.3f\nloaded %d\n", Seconds(start), loaded);
        return loaded == book.ContactCount() ? 0 : 1;
    }
    if (mode == u"store") {
        QFile f(a.value(3));
        if (!f.open(QIODevice::ReadOnly)) return 1;
        const QString text = QString::fromUtf8(f.readAll());
        qsizetype from = 0;
        for (;;) {
            const qsizetype b = text.indexOf(QLatin1String("BEGIN:VCARD"), from);
            if (b < 0) break;
            qsizetype e = text.indexOf(QLatin1String("END:VCARD"), b);
            if (e < 0) break;
            e += 9;
            TCDContact* c = book.NewContact();
            c->SetvCard(text.mid(b, e - b));
            c->SetStored(false);
            c->Store(true);
            from = e;
        }
        int failed = 0;
        book.OnBatchStoreError = [&](TCDContact&, const QString&) {};
        const auto start = std::chrono::steady_clock::now();
        book.BatchStore(a.value(4).toInt());
        const double s = Seconds(start);
        for (int i = 0; i < book.ContactCount(); ++i)
            if (book.GetContact(i)->ToStore()) ++failed;
        std::printf("seconds %.3f\nstored %d\nfailed %d\n", s, book.ContactCount() - failed, failed);
        return failed == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "dav_bench: unknown mode\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    int status;
    try {
        status = Run(app.arguments());
    } catch (const Error& e) {
        std::fprintf(stderr, "dav_bench: %s\n", e.message().toUtf8().constData());
        status = 1;
    }
    curl_global_cleanup();
    return status;
}
