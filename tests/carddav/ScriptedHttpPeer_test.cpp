// The scripted peer itself, driven by plain libcurl: a wrong request is reported, an unreached step is
// reported, interim answers, orderly closes and parallel connections behave as the client tests need.

#include "ScriptedHttpPeer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace mrby::test;

namespace {

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
};

// libcurl write callback: it appends each chunk to the QByteArray given as WRITEDATA. Returning
// size times n tells libcurl that every byte was taken; any other count would abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* user) {
    static_cast<QByteArray*>(user)->append(p, qsizetype(size * n));
    return size * n;
}

// Performs one blocking request. CUSTOMREQUEST sends the given method verb. The caller owns the
// header list and frees it after the call.
Fetched fetch(const QString& url, const char* method = "GET", const QByteArray& body = {},
              curl_slist* headers = nullptr) {
    Fetched f;
    CURL* h = curl_easy_init();
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // The default body is a null QByteArray, so a plain GET sends no body. An empty but non-null
    // body would still be sent with length zero.
    if (!body.isNull()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
    // Keeps libcurl from using signals, which matters when several threads fetch at once, as in
    // the parallel test.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    f.code = curl_easy_perform(h);
    // The status stays 0 when no answer arrived, as with the orderly close.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(h);
    return f;
}

// Three steps are scripted but only two requests are made. The forbidden If-Match header makes the
// second step a problem, and the third step is reported as never reached. The problems come in
// that order.
TEST(ScriptedHttpPeer, ScenarioRunsExactlyAndMismatchesAreReported) {
    ScriptedHttpPeer peer;
    peer.expect(Step("PROPFIND", "/a/").header("Depth", "0").body("<x/>").reply(Reply::multistatus("<m/>")))
        .expect(Step("PUT", "/b").noHeader("If-Match").reply(Reply::status(201)))
        .expect(Step("GET", "/never").reply(Reply::status(200)));

    curl_slist* h = curl_slist_append(nullptr, "Depth: 0");
    Fetched first = fetch(peer.url("/a/"), "PROPFIND", "<x/>", h);
    curl_slist_free_all(h);
    EXPECT_EQ(first.status, 207);
    EXPECT_EQ(first.body, "<m/>");

    h = curl_slist_append(nullptr, "If-Match: \"1\"");
    Fetched second = fetch(peer.url("/b"), "PUT", "card", h);
    curl_slist_free_all(h);
    EXPECT_EQ(second.status, 500); // the unexpected header makes the step fail

    const QStringList problems = peer.problems();
    ASSERT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems[0].contains(u"If-Match must not be sent"));
    EXPECT_TRUE(problems[1].contains(u"never reached"));
}

// The interim 102 answer comes before the final one, and curl reports only the final status and
// body. The orderly close gives curl nothing at all. The raw bytes carry a non-standard reason
// phrase, yet their status is still read.
TEST(ScriptedHttpPeer, InterimAnswerOrderlyCloseAndRawBytes) {
    ScriptedHttpPeer peer;
    peer.expect(Step("GET", "/1").reply(Reply::status(200).withBody("final").withInterim(102)))
        .expect(Step("GET", "/2").reply(Reply::orderlyClose()))
        .expect(Step("GET", "/3").reply(Reply::raw("HTTP/1.1 404 Gone Away\r\nContent-Length: 0\r\n\r\n")));
    Fetched a = fetch(peer.url("/1"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "final");
    EXPECT_EQ(fetch(peer.url("/2")).code, CURLE_GOT_NOTHING);
    EXPECT_EQ(fetch(peer.url("/3")).status, 404);
    EXPECT_EQ(peer.problems(), QStringList());
}

TEST(ScriptedHttpPeer, HandlerServesParallelConnections) {
    // Instead of a script, a handler answers every request by echoing its target, with the delay
    // given to after().
    ScriptedHttpPeer peer(
        [](const HttpRequest& r) { return Reply::status(200).withBody(r.target).after(200); });
    std::vector<std::thread> clients;
    std::vector<Fetched> results(4);
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] { results[size_t(i)] = fetch(peer.url(QStringLiteral("/r%1").arg(i))); });
    for (auto& t : clients)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(results[size_t(i)].body, QByteArray("/r") + QByteArray::number(i));
    EXPECT_EQ(peer.requestCount(), 4u);
    EXPECT_EQ(peer.connectionCount(), 4);
    // The delay keeps connections open at the same time, so at least two must overlap.
    EXPECT_GE(peer.peakConcurrent(), 2);
    EXPECT_EQ(peer.problems(), QStringList());
}

} // namespace
