// Contacts of an address book: loading, ETags, multigets (one request or worker threads), storing and
// deleting (at once or in a batch with workers), against Radicale and against scripted servers for the
// answers Radicale does not give.

#include "CardDAVTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace mrby;
using namespace mrby::test;
using namespace davtest;

namespace {

// libcurl write callback that appends each chunk to the QByteArray given as CURLOPT_WRITEDATA. It
// returns the full byte count; a smaller return would make curl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* user) {
    static_cast<QByteArray*>(user)->append(p, qsizetype(size * n));
    return size * n;
}

// Passes one request on to the server at root ("http://127.0.0.1:port") and returns its answer: the
// scripted peer in front of Radicale then counts what the client sends, and how much at once.
Reply Forward(const HttpRequest& r, const QString& root) {
    // Each forward uses its own easy handle, so calls that overlap share no curl state.
    CURL* h = curl_easy_init();
    QByteArray body;
    const QByteArray url = root.toUtf8() + r.target;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // NOSIGNAL keeps libcurl from using signals, which it needs when it runs off the main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // CUSTOMREQUEST sends the method verbatim, so REPORT, PROPFIND, PUT and DELETE reach Radicale
    // unchanged.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.constData());
    if (!r.body.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.constData());
        // The size is given explicitly so curl does not measure the body with strlen. POSTFIELDS
        // does not copy the body, and `r` outlives curl_easy_perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
    }
    // An "Expect:" header with no value removes curl's automatic "Expect: 100-continue", so bodies
    // go out at once.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    // Only credentials, Depth, Content-Type and conditional If- headers are passed on. Host,
    // Content-Length and the rest are left to curl for the new target.
    for (const auto& [n, v] : r.headers)
        if (n.compare("Authorization", Qt::CaseInsensitive) == 0 ||
            n.compare("Depth", Qt::CaseInsensitive) == 0 ||
            n.compare("Content-Type", Qt::CaseInsensitive) == 0 || n.startsWith("If-"))
            headers = curl_slist_append(headers, QByteArray(n + ": " + v).constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(h);
    // 502 stays when the transfer itself fails, so a broken link to Radicale reaches the client as
    // a gateway error.
    long status = 502;
    if (code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // Radicale's own Content-Type is not passed on; every forwarded answer is labelled as XML.
    return Reply::status(int(status)).withBody(body, "application/xml; charset=utf-8");
}

// Tests against the suite's Radicale `server`; each test makes its own fresh book through NewBook,
// and PutCards fills it behind the server's back.
class RadicaleContacts : public RadicaleSuite {
protected:
    // A new, empty address book; the client points at it.
    static QString NewBook(TCDAddressbook& book) {
        book.SetUserName(server->user);
        book.SetPassword(server->password);
        book.SetBaseURL(server->url("/"));
        book.CreateAddressbook(QStringLiteral("test"));
        const QString line = book.Addressbooks().back();
        const QString url = line.mid(line.indexOf(u'=') + 1);
        // Later calls on `book` now act on the new book instead of the server root.
        book.SetBaseURL(url);
        return url;
    }
    // Puts n cards straight into the server's storage (much faster than n uploads).
    static void PutCards(const QString& url, int n) {
        const QString path = QUrl(url).path();
        // The URL's path is mapped into Radicale's storage tree under collection-root, so files
        // written there appear as resources without any PUT.
        QDir dir(server->storagePath() + QStringLiteral("/collection-root") + path);
        // A fatal assertion in this helper returns only from the helper, so the test goes on and
        // then fails on its counts.
        ASSERT_TRUE(dir.exists()) << dir.path().toStdString();
        for (int i = 0; i < n; ++i) {
            // Names are zero-padded to four digits: i = 7 gives card0007.vcf, and 999 cards run to
            // card0998.vcf.
            QFile f(dir.filePath(QStringLiteral("card%1.vcf").arg(i, 4, 10, QLatin1Char('0'))));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Card i carries UID uid-i and name "Person i"; the tests check these later.
            f.write(SimpleCard(QStringLiteral("uid-%1").arg(i), QStringLiteral("Person %1").arg(i)));
        }
    }
};

TEST_F(RadicaleContacts, LoadNoneOneAndAThousand) {
    TCDAddressbook book;
    const QString url = NewBook(book);
    book.NewContact(); // replaced by the load
    // The load replaces the book's contacts instead of adding to them, so the contact made above
    // is gone and the count is 0.
    book.LoadAllContacts();
    EXPECT_EQ(book.ContactCount(), 0);

    TCDContact* c = book.NewContact();
    c->SetFormattedName(QStringLiteral("Ann Example"));
    c->SetLastName(QStringLiteral("Example"));
    const QString uid = c->UID();
    // Store(false) uploads at once; Store(true) only marks the contact for a later BatchStore.
    c->Store(false);
    book.LoadAllContacts();
    ASSERT_EQ(book.ContactCount(), 1);
    EXPECT_EQ(book.GetContact(0)->UID(), uid);
    EXPECT_EQ(book.GetContact(0)->FormattedName(), "Ann Example");
    EXPECT_FALSE(book.GetContact(0)->ETag().isEmpty());
    EXPECT_TRUE(book.GetContact(0)->Stored());

    // 999 stored cards plus the one uploaded make 1000. 1000 distinct UIDs shows that none was
    // read twice or lost.
    PutCards(url, 999);
    book.LoadAllContacts();
    ASSERT_EQ(book.ContactCount(), 1000);
    QSet<QString> uids;
    for (int i = 0; i < book.ContactCount(); ++i)
        uids.insert(book.GetContact(i)->UID());
    EXPECT_EQ(uids.size(), 1000);
    EXPECT_TRUE(uids.contains(QStringLiteral("uid-998")));
}

TEST_F(RadicaleContacts, ETagsThenMultigetOfAFlaggedSubset) {
    TCDAddressbook book;
    const QString url = NewBook(book);
    PutCards(url, 10);
    // Only hrefs and ETags are fetched, so each contact starts ETagOnly with no card.
    book.LoadContactsETags();
    ASSERT_EQ(book.ContactCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(book.GetContact(i)->ETagOnly());
        EXPECT_FALSE(book.GetContact(i)->ETag().isEmpty());
    }
    QSet<QString> wanted;
    for (int i : {1, 4, 7}) {
        book.GetContact(i)->SetGetOnNextMultiget(true);
        wanted.insert(book.GetContact(i)->HRef());
    }
    // MultiGet without arguments keeps only the contacts it fetched: the seven unflagged,
    // ETag-only ones are dropped, leaving 3.
    book.MultiGet();
    ASSERT_EQ(book.ContactCount(), 3);
    for (int i = 0; i < 3; ++i) {
        TCDContact* c = book.GetContact(i);
        EXPECT_TRUE(wanted.contains(c->HRef()));
        EXPECT_TRUE(c->FormattedName().startsWith(u"Person ")) << c->vCard().toStdString();
        // The flag is cleared once its contact is loaded.
        EXPECT_FALSE(c->GetOnNextMultiget());
    }
    EXPECT_EQ(book.UsedMIMEType(), "text/vcard") << "learnt from the server";
}

// 25 flagged, 10 per worker, 2 at a time: three REPORTs of 10, 10 and 5 hrefs, never more than two at
// once (counted by a forwarding peer in front of Radicale).
TEST_F(RadicaleContacts, ThreadedMultigetRunsAtMostMaxThreadsWorkers) {
    TCDAddressbook setup;
    const QString url = NewBook(setup);
    PutCards(url, 30);
    const QString root = server->url(QString());
    ScriptedHttpPeer counter([&](const HttpRequest& r) {
        Reply reply = Forward(r, root);
        // REPORT answers are held 150 ms, so the two workers' requests overlap long enough for the
        // peer to see both at once.
        if (r.method == "REPORT") std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return reply;
    });
    TCDAddressbook book;
    book.SetUserName(server->user);
    book.SetPassword(server->password);
    book.HTTP().Settings().PreemptiveBasic = true;
    // The client reaches the same book through the counting peer instead of directly.
    book.SetBaseURL(counter.url(QUrl(url).path()));
    book.LoadContactsETags();
    ASSERT_EQ(book.ContactCount(), 30);
    for (int i = 0; i < 25; ++i)
        book.GetContact(i)->SetGetOnNextMultiget(true);
    std::vector<qint64> begins, progress;
    // Two workers at most, ten hrefs each. begins gets the flagged total once, and progress ends
    // at the number loaded.
    book.MultiGet(
        2, 10, [&](TCDAddressbook&, TWorkMode, qint64 n) { begins.push_back(n); },
        [&](TCDAddressbook&, TWorkMode, qint64 n) { progress.push_back(n); });
    EXPECT_EQ(begins, std::vector<qint64>{25});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 25);
    // Unlike the plain MultiGet, the threaded one keeps unflagged contacts, so all 30 stay and
    // only the first 25 are loaded.
    ASSERT_EQ(book.ContactCount(), 30);
    for (int i = 0; i < 30; ++i) {
        TCDContact* c = book.GetContact(i);
        EXPECT_EQ(c->Loaded(), i < 25);
        EXPECT_FALSE(c->GetOnNextMultiget());
        if (i < 25) {
            EXPECT_TRUE(c->FormattedName().startsWith(u"Person ")) << i;
        }
    }
    std::vector<int> sizes;
    for (const HttpRequest& r : counter.requests())
        if (r.method == "REPORT") sizes.push_back(int(r.body.count("<D:href")));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{5, 10, 10}));
    // Exactly 2, not just at most 2, shows that the workers did overlap.
    EXPECT_EQ(counter.peakConcurrent(), 2);
}

// Creation with If-None-Match, update with If-Match on the ETag read, a change made elsewhere in
// between refused instead of overwritten, deletion.
TEST_F(RadicaleContacts, StoreUpdateConflictAndDelete) {
    TCDAddressbook book;
    const QString url = NewBook(book);
    TCDContact* c = book.NewContact();
    c->SetFormattedName(QStringLiteral("First"));
    c->Store(false);
    // A new contact's href is the book URL, its UID and ".vcf".
    EXPECT_EQ(c->HRef(), url + c->UID() + QStringLiteral(".vcf"));
    const QString firstTag = c->ETag();
    EXPECT_FALSE(firstTag.isEmpty());

    c->SetFormattedName(QStringLiteral("Second"));
    c->Store(false);
    // Each successful update brings back the server's new ETag.
    EXPECT_NE(c->ETag(), firstTag);

    TCDAddressbook other;
    other.SetUserName(server->user);
    other.SetPassword(server->password);
    other.SetBaseURL(url);
    // A second client reads the card and stores a change, so the server's ETag no longer matches
    // the one `c` holds.
    other.LoadAllContacts();
    ASSERT_EQ(other.ContactCount(), 1);
    other.GetContact(0)->SetFormattedName(QStringLiteral("Changed elsewhere"));
    other.GetContact(0)->Store(false);

    c->SetFormattedName(QStringLiteral("Third"));
    // The If-Match with c's old ETag is refused, so the error is raised instead of the change
    // being written.
    ExpectError([&] { c->Store(false); }, "changed on the server");
    other.LoadAllContacts();
    EXPECT_EQ(other.GetContact(0)->FormattedName(), "Changed elsewhere") << "nothing was overwritten";

    // A new contact with the same UID is a creation that meets an existing resource.
    TCDContact* twin = book.NewContact();
    twin->SetvCard(c->vCard());
    // With Stored cleared and no href, Store creates the card, and the server refuses it because a
    // resource with that UID exists.
    twin->SetStored(false);
    twin->SetHRef(QString());
    ExpectError([&] { twin->Store(false); }, "412");

    // Reload returns true when the server answered, and puts the server's version in place of the
    // local change.
    EXPECT_TRUE(c->Reload());
    EXPECT_EQ(c->FormattedName(), "Changed elsewhere");
    c->Delete(false);
    // Delete(false) also removes `c` from the book, leaving only the twin.
    EXPECT_EQ(book.ContactCount(), 1); // the twin
    other.LoadAllContacts();
    EXPECT_EQ(other.ContactCount(), 0);
}

TEST_F(RadicaleContacts, BatchStoreOfAHundredWithThreeWorkersAndACancel) {
    TCDAddressbook book;
    NewBook(book);
    for (int i = 0; i < 100; ++i) {
        TCDContact* c = book.NewContact();
        c->SetFormattedName(QStringLiteral("Batch %1").arg(i));
        // Only marked; nothing is sent until BatchStore.
        c->Store(true);
    }
    // Cancelled at the first progress call: only the first pass's workers ran.
    int calls = 0;
    book.OnBatchStoreProgress = [&](TCDAddressbook&, quint32, quint32 total, bool& cancel) {
        ++calls;
        EXPECT_EQ(total, 100u);
        cancel = true;
    };
    // Three workers store one contact each before the first progress call cancels, so 100 - 3 = 97
    // stay marked.
    book.BatchStore(3);
    EXPECT_EQ(calls, 1);
    int marked = 0;
    for (int i = 0; i < book.ContactCount(); ++i)
        if (book.GetContact(i)->ToStore()) ++marked;
    EXPECT_EQ(marked, 97);

    book.OnBatchStoreProgress = nullptr;
    // With the handler gone, the second batch stores the remaining 97 without a stop.
    book.BatchStore(3);
    TCDAddressbook check;
    check.SetUserName(server->user);
    check.SetPassword(server->password);
    // A separate client reads the server, so the count does not rest on this book's own state.
    check.SetBaseURL(book.BaseURL());
    check.LoadAllContacts();
    EXPECT_EQ(check.ContactCount(), 100);
    for (int i = 0; i < book.ContactCount(); ++i) {
        EXPECT_FALSE(book.GetContact(i)->ToStore());
        EXPECT_TRUE(book.GetContact(i)->StoreError().isEmpty());
        EXPECT_FALSE(book.GetContact(i)->ETag().isEmpty());
    }
}

// --- Scripted servers -------------------------------------------------------------------------------

TEST(ScriptedContacts, PutWithoutETagIsFollowedByAGet) {
    const QByteArray stored = SimpleCard(QStringLiteral("u1"), QStringLiteral("As Stored"));
    ScriptedHttpPeer peer;
    // Scripted in order: creation with If-None-Match *, answered 201 with no ETag, so the client
    // must GET the card; an update with If-Match on that ETag; and a DELETE answered 404.
    peer.expect(Step("PUT", "/book/u1.vcf")
                    .header("If-None-Match", "*")
                    .header("Content-Type", "text/x-vcard; charset=UTF-8")
                    .reply(Reply::status(201)))
        .expect(Step("GET", "/book/u1.vcf")
                    .noHeader("If-None-Match")
                    .reply(Reply::status(200).withBody(stored).header("ETag", "\"e1\"")))
        .expect(Step("PUT", "/book/u1.vcf")
                    .noHeader("If-None-Match")
                    .header("If-Match", "\"e1\"")
                    .reply(Reply::status(204).header("ETag", "\"e2\"")))
        .expect(Step("DELETE", "/book/u1.vcf").reply(Reply::status(404)));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book/"));
    TCDContact* c = book.NewContact();
    c->SetvCard(QString::fromUtf8(SimpleCard(QStringLiteral("u1"), QStringLiteral("Mine"))));
    // Without Stored, the first Store is a creation.
    c->SetStored(false);
    c->Store(false);
    EXPECT_EQ(c->HRef(), peer.url("/book/u1.vcf"));
    EXPECT_EQ(c->ETag(), "\"e1\"");
    // The card read back after the creation replaces the local one, so the name is the server's.
    EXPECT_EQ(c->FormattedName(), "As Stored");
    c->Store(false);
    // A 204 that carries an ETag is taken as it is, with no GET after it.
    EXPECT_EQ(c->ETag(), "\"e2\"");
    ExpectError([&] { c->Delete(false); }, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(book.ContactCount(), 1) << "a failed delete keeps the contact";
    // An empty problem list means each scripted step was met, with its headers, in order.
    EXPECT_EQ(peer.problems(), QStringList());
}

TEST(ScriptedContacts, UidIsEscapedInQueriesAndEncodedInPaths) {
    const QString uid = QStringLiteral("a<b&c/../d");
    ScriptedHttpPeer peer;
    // Every reserved character of the UID is percent-encoded in the path, '/' included, so
    // "a<b&c/../d" stays one file name inside /book/.
    peer.expect(Step("GET", "/book/a%3Cb%26c%2F..%2Fd.vcf").reply(Reply::status(404)))
        .expect(Step("REPORT", "/book/")
                    .check([](const HttpRequest& r) {
                        // A check returns an empty string when satisfied, or the body as the
                        // problem. The UID must appear XML-escaped in the text-match.
                        return r.body.contains(">a&lt;b&amp;c/../d</C:text-match>")
                                   ? QString()
                                   : QString::fromUtf8(r.body);
                    })
                    .reply(Reply::multistatus(Multistatus(
                        CardResponse("/book/x.vcf", "\"1\"",
                                     SimpleCard(QStringLiteral("a&lt;b&amp;c/../d"), QStringLiteral("X")))))))
        .expect(Step("REPORT", "/book/")
                    .header("Content-Type", "application/xml; charset=utf-8")
                    .check([](const HttpRequest& r) {
                        return r.body.contains(">a&lt;b&amp;c/../d</C:text-match>")
                                   ? QString()
                                   : QString::fromUtf8(r.body);
                    })
                    .reply(Reply::orderlyClose()));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book/"));
    // The GET by path comes first; its 404 leads to the query by UID.
    TCDContact* c = book.LoadContactById(uid);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->UID(), uid);
    EXPECT_FALSE(c->Reload()) << "a reload that gets no answer says so";
    EXPECT_EQ(peer.problems(), QStringList());
}

// One worker's request fails (500 on every fifth PUT, a closed connection for another): those contacts
// are reported after every pass, keep their marks and are not tried again by the next batch; at most
// MaxThreads uploads run at once.
TEST(ScriptedContacts, BatchStoreFailuresAreReportedAndNotRetried) {
    std::atomic<int> puts{0};
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        ++puts;
        // c5 and c10 get 500 and c7 a closed connection; each reply waits 30 ms so the uploads
        // overlap.
        if (r.target.endsWith("c5.vcf") || r.target.endsWith("c10.vcf")) return Reply::status(500).after(30);
        if (r.target.endsWith("c7.vcf")) return Reply::orderlyClose();
        return Reply::status(201).header("ETag", "\"t\"").after(30);
    });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book"));
    for (int i = 1; i <= 12; ++i) {
        TCDContact* c = book.NewContact();
        c->SetUID(QStringLiteral("c%1").arg(i));
        c->Store(true);
    }
    std::map<QString, int> reported;
    std::vector<quint32> totals;
    book.OnBatchStoreError = [&](TCDContact& c, const QString&) { ++reported[c.UID()]; };
    book.OnBatchStoreProgress = [&](TCDAddressbook&, quint32, quint32 total, bool&) {
        totals.push_back(total);
    };
    book.BatchStore(3);
    // Each of the 12 contacts is sent exactly once in the first batch.
    EXPECT_EQ(puts.load(), 12);
    EXPECT_LE(peer.peakConcurrent(), 3);
    EXPECT_EQ(reported.size(), 3u);
    for (const char* bad : {"c5", "c7", "c10"})
        EXPECT_GE(reported[QString::fromLatin1(bad)], 1) << bad;
    EXPECT_GT(reported[QStringLiteral("c5")], 1) << "reported again after later passes";
    for (quint32 t : totals)
        EXPECT_EQ(t, 12u);
    int stillMarked = 0;
    for (int i = 0; i < book.ContactCount(); ++i) {
        TCDContact* c = book.GetContact(i);
        const bool bad = c->UID() == u"c5" || c->UID() == u"c7" || c->UID() == u"c10";
        EXPECT_EQ(c->ToStore(), bad) << c->UID().toStdString();
        EXPECT_EQ(c->StoreError().isEmpty(), !bad);
        if (c->ToStore()) ++stillMarked;
    }
    EXPECT_EQ(stillMarked, 3);
    // Contacts were made from c1 up, so index 4 is c5.
    EXPECT_TRUE(book.GetContact(4)->StoreError().contains(u"500"));

    book.OnBatchStoreError = nullptr;
    // Without OnBatchStoreError, the first failure surfaces as an exception from BatchStore.
    ExpectError([&] { book.BatchStore(3); }, "HTTP/1.1 500");
    EXPECT_EQ(puts.load(), 12) << "failed contacts are not tried again";

    // No workers allowed: nothing is sent and the marks stay.
    TCDAddressbook idle;
    idle.SetBaseURL(peer.url("/book/"));
    idle.NewContact()->Store(true);
    // Zero workers sends nothing, and the contact stays marked.
    idle.BatchStore(0);
    EXPECT_EQ(puts.load(), 12);
    EXPECT_TRUE(idle.GetContact(0)->ToStore());
}

// StopAllThreads from another thread cuts off the uploads under way; the batch returns at once with an
// error text for each cut-off contact, and the address book can be destroyed right after.
TEST(ScriptedContacts, StopAllThreadsDuringABatch) {
    // Replies wait 5 s, so the uploads are still waiting when the stop comes.
    ScriptedHttpPeer peer([](const HttpRequest&) { return Reply::status(201).after(5000); });
    auto book = std::make_unique<TCDAddressbook>();
    book->SetBaseURL(peer.url("/book/"));
    for (int i = 0; i < 6; ++i)
        book->NewContact()->Store(true);
    std::atomic<int> errors{0};
    book->OnBatchStoreError = [&](TCDContact&, const QString&) { ++errors; };
    std::thread stopper([&] {
        // Two requests mean both workers of BatchStore(2) are under way.
        peer.waitForRequests(2);
        book->StopAllThreads();
    });
    const auto start = std::chrono::steady_clock::now();
    book->BatchStore(2);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    // Under 4 s shows the batch did not wait for the 5 s replies.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_GE(errors.load(), 2);
    int cut = 0;
    for (int i = 0; i < book->ContactCount(); ++i)
        if (book->GetContact(i)->StoreError().contains(u"stopped")) ++cut;
    // Only the two uploads under way are cut. The other four never started and carry no "stopped"
    // error.
    EXPECT_EQ(cut, 2);
    // Destroying the book right after the stop must not leave a worker running on it.
    book.reset();
}

// A worker whose connection is closed loads nothing and says nothing; the others load theirs.
TEST(ScriptedContacts, ThreadedMultigetWithAFailingWorker) {
    ScriptedHttpPeer peer([](const HttpRequest& r) {
        if (r.body.contains("/book/0.vcf")) return Reply::orderlyClose();
        QByteArray responses;
        for (const QByteArray& line : r.body.split('\n')) {
            // 23 is the length of `<D:href xmlns:D="DAV:">`. Each answered card's UID is its href,
            // so UID == HRef shows that it came from this reply.
            const qsizetype a = line.indexOf("<D:href xmlns:D=\"DAV:\">");
            if (a < 0) continue;
            const QByteArray href = line.mid(a + 23, line.indexOf("</D:href>") - a - 23);
            responses +=
                CardResponse(href, "\"x\"", SimpleCard(QString::fromUtf8(href), QStringLiteral("N")));
        }
        return Reply::multistatus(Multistatus(responses));
    });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book/"));
    for (int i = 0; i < 9; ++i) {
        TCDContact* c = book.NewContact();
        c->SetHRef(QStringLiteral("/book/%1.vcf").arg(i));
        c->SetGetOnNextMultiget(true);
    }
    qint64 last = -1;
    // Nine contacts in batches of three. The batch holding 0.vcf (contacts 0 to 2) fails, so
    // progress ends at 6.
    book.MultiGet(3, 3, {}, [&](TCDAddressbook&, TWorkMode, qint64 n) { last = n; });
    EXPECT_EQ(last, 6);
    EXPECT_EQ(book.ContactCount(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(book.GetContact(i)->Loaded(), i >= 3) << i;
        EXPECT_EQ(book.GetContact(i)->UID() == book.GetContact(i)->HRef(), i >= 3);
    }
}

// Every fifth multiget request fails, in each way a worker's request can fail: those batches stay
// unloaded, every other contact is loaded exactly once, and the count reported matches.
TEST(ScriptedContacts, ThreadedMultigetWhereEveryFifthRequestFails) {
    const QByteArray cut =
        "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 4000\r\n\r\n" +
        Multistatus("").left(60);
    const struct {
        const char* name;
        Reply failure;
    } cases[] = {
        {"500", Reply::status(500)},
        {"orderly close", Reply::orderlyClose()},
        {"connection dies mid-answer", Reply::raw(cut)},
    };
    for (const auto& kind : cases) {
        SCOPED_TRACE(kind.name);
        std::atomic<int> requests{0};
        std::mutex failedMutex;
        QSet<QByteArray> failed; // guarded by failedMutex
        ScriptedHttpPeer peer([&](const HttpRequest& r) {
            const qsizetype a = r.body.indexOf("<D:href xmlns:D=\"DAV:\">");
            // Each request holds a single href, because the batch size is 1.
            const QByteArray href = r.body.mid(a + 23, r.body.indexOf("</D:href>") - a - 23);
            // Of the 10 requests, the 5th and 10th fail, giving 2 failed hrefs and 8 loaded.
            if (++requests % 5 == 0) {
                std::lock_guard lock(failedMutex);
                failed.insert(href);
                return kind.failure;
            }
            return Reply::multistatus(Multistatus(
                CardResponse(href, "\"x\"", SimpleCard(QString::fromUtf8(href), QStringLiteral("N")))));
        });
        TCDAddressbook book;
        book.SetBaseURL(peer.url("/book/"));
        for (int i = 0; i < 10; ++i) {
            TCDContact* c = book.NewContact();
            c->SetHRef(QStringLiteral("/book/%1.vcf").arg(i));
            c->SetGetOnNextMultiget(true);
        }
        qint64 last = -1;
        book.MultiGet(3, 1, {}, [&](TCDAddressbook&, TWorkMode, qint64 n) { last = n; });
        EXPECT_EQ(requests.load(), 10);
        const QSet<QByteArray> failedHRefs = [&] {
            std::lock_guard lock(failedMutex);
            // The set is copied under the lock, and the checks then work on the copy.
            return failed;
        }();
        ASSERT_EQ(failedHRefs.size(), 2);
        EXPECT_EQ(last, 8);
        ASSERT_EQ(book.ContactCount(), 10) << "no contact is added twice or lost";
        for (int i = 0; i < 10; ++i) {
            TCDContact* c = book.GetContact(i);
            const bool bad = failedHRefs.contains(c->HRef().toUtf8());
            EXPECT_EQ(c->Loaded(), !bad) << c->HRef().toStdString();
            EXPECT_EQ(c->UID() == c->HRef(), !bad) << c->HRef().toStdString();
        }
    }
}

// A card the reader can make nothing of still becomes a contact; a resource the server names without
// its card is kept with its href and ETag only (ETagOnly), never with a made-up card; the same through
// each way of loading.
TEST(ScriptedContacts, ResourcesWithoutACardOrWithAnUnreadableOne) {
    const QByteArray unreadable = "this is no vCard at all\r\n:::;;;\r\nBEGIN:VCARD\r\nN;;\r\n";
    auto response = [&](const QByteArray& href) -> QByteArray {
        if (href == "/book/a.vcf") return CardResponse(href, "\"a\"", unreadable);
        // b's response has an ETag but no address-data.
        if (href == "/book/b.vcf")
            return "<d:response><d:href>/book/b.vcf</d:href><d:propstat><d:prop><d:getetag>\"b\"</d:getetag>"
                   "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        return CardResponse(href, "\"c\"", SimpleCard(QStringLiteral("c"), QStringLiteral("Cee")));
    };
    const QList<QByteArray> hrefs = {"/book/a.vcf", "/book/b.vcf", "/book/c.vcf"};
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        QByteArray answer;
        // PROPFIND answers with ETags only. An addressbook-query gets every card, and a multiget
        // gets those it names.
        for (const QByteArray& h : hrefs)
            if (r.method == "PROPFIND")
                answer += "<d:response><d:href>" + h +
                          "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag>"
                          "</d:prop></d:propstat></d:response>";
            else if (r.body.contains("addressbook-query") || r.body.contains(h))
                answer += response(h);
        return Reply::multistatus(Multistatus(answer));
    });
    const std::pair<const char*, std::function<void(TCDAddressbook&)>> loads[] = {
        {"LoadAllContacts", [](TCDAddressbook& b) { b.LoadAllContacts(); }},
        {"one multiget",
         [](TCDAddressbook& b) {
             b.LoadContactsETags();
             for (int i = 0; i < b.ContactCount(); ++i)
                 b.GetContact(i)->SetGetOnNextMultiget(true);
             b.MultiGet();
         }},
        {"threaded multiget",
         [](TCDAddressbook& b) {
             b.LoadContactsETags();
             for (int i = 0; i < b.ContactCount(); ++i)
                 b.GetContact(i)->SetGetOnNextMultiget(true);
             b.MultiGet(2, 1, {}, {});
         }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        TCDAddressbook book;
        book.SetBaseURL(peer.url("/book/"));
        load(book);
        ASSERT_EQ(book.ContactCount(), 3);
        TCDContact* a = book.ContactWithHRef(QStringLiteral("/book/a.vcf"));
        TCDContact* b = book.ContactWithHRef(QStringLiteral("/book/b.vcf"));
        TCDContact* c = book.ContactWithHRef(QStringLiteral("/book/c.vcf"));
        ASSERT_TRUE(a && b && c);
        EXPECT_FALSE(a->ETagOnly());
        EXPECT_TRUE(a->vCard().startsWith(u"BEGIN:VCARD\r\n"))
            << "an unreadable card is still written as one";
        EXPECT_TRUE(b->ETagOnly());
        // A resource with no card still counts as stored on the server.
        EXPECT_TRUE(b->Stored());
        EXPECT_FALSE(c->ETagOnly());
        EXPECT_EQ(c->FormattedName(), "Cee");
        EXPECT_EQ(c->ETag(), "\"c\"");
    }
}

// A card of 50 MB (a photo) is loaded whole.
TEST(ScriptedContacts, FiftyMegabyteCardIsLoaded) {
    // 50 MiB of base64 text needs 50*1024*1024/4*3 = 39,321,600 raw bytes.
    QByteArray photo(50 * 1024 * 1024 / 4 * 3, '\0');
    // A varying pattern instead of zeros, so a shifted or truncated decode cannot compare equal.
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 7 + (i >> 10));
    QByteArray card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:big\r\nFN:Big\r\nN:Big;;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    const QByteArray base64 = photo.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 74)
        card += (i ? "\r\n " : "") + base64.mid(i, 74);
    card += "\r\nEND:VCARD\r\n";
    ASSERT_GT(card.size(), 50 * 1000 * 1000);
    const QByteArray answer = Multistatus(
        CardResponse("/book/big.vcf", "\"big\"", card) +
        CardResponse("/book/small.vcf", "\"s\"", SimpleCard(QStringLiteral("s"), QStringLiteral("Small"))));
    ScriptedHttpPeer peer([&](const HttpRequest&) { return Reply::multistatus(answer); });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book/"));
    book.LoadAllContacts();
    ASSERT_EQ(book.ContactCount(), 2);
    EXPECT_EQ(book.GetContact(0)->FormattedName(), "Big");
    ASSERT_NE(book.GetContact(0)->Photo(), nullptr);
    // The decoded photo must equal the raw bytes exactly.
    EXPECT_TRUE(book.GetContact(0)->Photo()->HeldData() == photo);
    EXPECT_EQ(book.GetContact(1)->FormattedName(), "Small");
}

} // namespace
