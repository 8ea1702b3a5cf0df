// mrby-dav run as a process against Radicale, Xandikos (a second server) and a scripted server for an
// answer neither gives: the address-book commands, contacts in and out, exit statuses, and the password
// taken from the environment only.

#include "CardDAVTestSupport.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace mrby;
using namespace mrby::test;
using namespace davtest;

namespace {

// A run of the tool, its output as text.
struct DavRun {
    int exitCode = -1;
    QString out, err;
};

// Runs mrby-dav through the shared tool runner, with a config folder of its own and the password
// (when one is given) in the environment only.
DavRun RunDavTool(const QStringList& args, const QString& configHome, const QString& password = {}) {
    // A null password removes MRBY_PASSWORD rather than setting it to empty, so the tool sees no
    // password at all. An empty but non-null QString would set the variable to empty instead.
    ToolOptions options;
    // Pointing XDG_CONFIG_HOME at a folder of the test's own keeps the tool from reading any user
    // configuration.
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    if (password.isNull())
        options.environment.remove(QStringLiteral("MRBY_PASSWORD"));
    else
        options.environment.insert(QStringLiteral("MRBY_PASSWORD"), password);
    const ToolRun r = runTool(Tool::MrbyDav, args, options);
    return {r.exitCode, r.outText(), r.errText()};
}

// Runs the tool against a server without accounts, with an empty config folder.
DavRun RunDav(const QStringList& args) {
    // The temporary folder is removed when this returns, after the tool has finished. The config
    // path inside it need not exist.
    QTemporaryDir home;
    return RunDavTool(args, home.filePath(QStringLiteral("config")));
}

class DavTool : public RadicaleSuite {
protected:
    // This replaces RadicaleSuite::SetUp, so it repeats the server check before checking the
    // temporary folder.
    void SetUp() override {
        ASSERT_NE(server, nullptr) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
    }

    // Runs the tool with the user's password in the environment and a config file of its own.
    DavRun run(const QStringList& args, const QString& password = QStringLiteral("secret")) {
        // --user goes before the address and command. The default password is the one the server
        // accepts; the wrong-password test passes another.
        return RunDavTool(QStringList{QStringLiteral("--user"), server->user} + args,
                          dir.filePath(QStringLiteral("config")), password);
    }

    QString makeBook(const QString& name) {
        // mkbook prints the new book's address; trimmed drops the closing line break. A failed run
        // is recorded, but the test goes on with whatever was printed.
        DavRun r = run({server->url("/"), QStringLiteral("mkbook"), name});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed();
    }

    // Holds the config folder and the card files of one test and is removed when the fixture is
    // destroyed.
    QTemporaryDir dir;
};

TEST_F(DavTool, AddressbookCommands) {
    DavRun r = run({server->url("/"), QStringLiteral("discover")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // discover prints two addresses, principal then home set, both /alice/ on this server. Against
    // Xandikos the two differ.
    EXPECT_EQ(r.out, server->url("/alice/") + u'\n' + server->url("/alice/") + u'\n');

    const QString url = makeBook(QStringLiteral("Friends"));
    ASSERT_TRUE(url.startsWith(server->url("/alice/")) && url.endsWith(u'/')) << url.toStdString();

    r = run({server->url("/"), QStringLiteral("books")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // books prints one tab-separated line per book: name, address and ctag. Only the Friends line
    // is checked, because other tests in the suite add books to the same server.
    QString line;
    for (const QString& l : r.out.split(u'\n'))
        if (l.startsWith(QStringLiteral("Friends\t"))) line = l;
    const QStringList fields = line.split(u'\t');
    ASSERT_EQ(fields.size(), 3) << r.out.toStdString();
    EXPECT_EQ(fields[1], url);
    EXPECT_FALSE(fields[2].isEmpty());

    r = run({url, QStringLiteral("info")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("addressbook: yes\n"))) << r.out.toStdString();
    // info must report the same ctag that books listed.
    EXPECT_TRUE(r.out.contains(QStringLiteral("ctag: ") + fields[2] + u'\n'));
    EXPECT_TRUE(r.out.contains(QStringLiteral("displayname: Friends\n")));

    EXPECT_EQ(run({url, QStringLiteral("rename"), QStringLiteral("Old friends")}).exitCode, 0);
    EXPECT_TRUE(
        run({url, QStringLiteral("info")}).out.contains(QStringLiteral("displayname: Old friends\n")));

    EXPECT_EQ(run({url, QStringLiteral("rmbook")}).exitCode, 0);
    EXPECT_TRUE(run({url, QStringLiteral("info")}).out.contains(QStringLiteral("addressbook: no\n")));
    // Once the book is gone, a second rmbook gets the server's 404 and exits 1.
    r = run({url, QStringLiteral("rmbook")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("404"))) << r.err.toStdString();
}

TEST_F(DavTool, WrongPasswordAndWrongUsage) {
    DavRun r = run({server->url("/"), QStringLiteral("books")}, QStringLiteral("wrong"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("401 Unauthorized"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    // Each must exit 2 with the usage text. The cases are: no arguments, no command, unknown
    // command, no address, mkbook with no name, a proxy with credentials, a proxy with an ftp
    // scheme, pull with no folder, zero workers, push with no files, and an unknown option.
    const QStringList usages[] = {
        {},
        {server->url("/")},
        {server->url("/"), QStringLiteral("fly")},
        {QStringLiteral("books")},
        {server->url("/"), QStringLiteral("mkbook")},
        {QStringLiteral("--proxy"), QStringLiteral("http://u:pw@127.0.0.1:3128"), server->url("/"),
         QStringLiteral("books")},
        {QStringLiteral("--proxy"), QStringLiteral("ftp://127.0.0.1:21"), server->url("/"),
         QStringLiteral("books")},
        {server->url("/"), QStringLiteral("pull")},
        {server->url("/"), QStringLiteral("pull"), QStringLiteral("d"), QStringLiteral("--workers"),
         QStringLiteral("0")},
        {server->url("/"), QStringLiteral("push")},
        {QStringLiteral("--frobnicate"), server->url("/"), QStringLiteral("books")},
    };
    for (const QStringList& args : usages) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage: mrby-dav")));
    }
}

TEST_F(DavTool, ContactCommandsAndPartialResults) {
    const QString url = makeBook(QStringLiteral("People"));
    // Returns the full path. The QFile closes when the lambda returns, so the bytes are on disk
    // before the tool runs.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString two =
        write(QStringLiteral("two.vcf"), SimpleCard(QStringLiteral("u-1"), QStringLiteral("One")) +
                                             SimpleCard(QStringLiteral("u-2"), QStringLiteral("Two")));
    const QString three =
        write(QStringLiteral("three.vcf"), SimpleCard(QStringLiteral("u-3"), QStringLiteral("Three")));
    // Three cards come from two files, pushed with two workers. stdout gets one line per card,
    // address then a tab and the etag; the line order is not checked.
    DavRun r =
        run({url, QStringLiteral("push"), two, three, QStringLiteral("--workers"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    for (const QString& l : lines) {
        // Each resource is named after its card's UID, as u-4.vcf below shows.
        EXPECT_TRUE(l.startsWith(url + QStringLiteral("u-"))) << l.toStdString();
        EXPECT_FALSE(l.section(u'\t', 1).isEmpty());
    }

    // Pushing a card that is on the server already is an error for that card only.
    const QString four =
        write(QStringLiteral("four.vcf"), SimpleCard(QStringLiteral("u-4"), QStringLiteral("Four")));
    r = run({url, QStringLiteral("push"), three, four});
    // Status 3 marks a partial result. The new card is stored and printed, while the existing one
    // fails with 412 and is named by file, card position and UID.
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(url + QStringLiteral("u-4.vcf\t"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("three.vcf card 1 (UID u-3)")) &&
                r.err.contains(QStringLiteral("412")))
        << r.err.toStdString();
    r = run({url, QStringLiteral("push"), three, dir.filePath(QStringLiteral("missing.vcf"))});
    // A missing input file gives status 1, not the partial status 3.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("missing.vcf")));

    r = run({url, QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 4) << r.out.toStdString();

    // Pulls twice into separate folders: once with the default query, and once with multiget, two
    // workers and one card per request. The folder name ends in the count of extra arguments, 0 or
    // 5.
    for (const QStringList& extra :
         {QStringList(),
          QStringList({QStringLiteral("--multiget"), QStringLiteral("--workers"), QStringLiteral("2"),
                       QStringLiteral("--per-request"), QStringLiteral("1")})}) {
        SCOPED_TRACE(extra.join(u' ').toStdString());
        const QString out = dir.filePath(QStringLiteral("pulled%1").arg(extra.size()));
        r = run(QStringList({url, QStringLiteral("pull"), out}) + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // stdout holds only the number of cards written.
        EXPECT_EQ(r.out, QStringLiteral("4\n"));
        const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files, QStringList({QStringLiteral("u-1.vcf"), QStringLiteral("u-2.vcf"),
                                      QStringLiteral("u-3.vcf"), QStringLiteral("u-4.vcf")}));
        QFile f(QDir(out).filePath(QStringLiteral("u-3.vcf")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray card = f.readAll();
        EXPECT_TRUE(card.contains("FN:Three\r\n") && card.contains("UID:u-3\r\n")) << card.toStdString();
    }

    r = run({url, QStringLiteral("rm"), QStringLiteral("u-1.vcf"), QStringLiteral("nothere.vcf")});
    EXPECT_EQ(r.exitCode, 3);
    // Radicale's error quotes an HTTP/1.0 status line; the Xandikos test below expects HTTP/1.1.
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothere.vcf: HTTP/1.0 404"))) << r.err.toStdString();
    // When every name fails the status is 1 rather than 3, and the list below shows u-1 gone from
    // the earlier run.
    r = run({url, QStringLiteral("rm"), QStringLiteral("nothere.vcf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(run({url, QStringLiteral("list")}).out.split(u'\n', Qt::SkipEmptyParts).size(), 3);
}

// --icloud with the service's addresses and the traffic log taken from --config: Basic from the first
// request, the address book found under the home set, nothing secret in the log.
TEST(DavToolICloud, FindsTheAddressbookFromTheConfiguredRoot) {
    // The expected header is user and app password joined by a colon and Base64-encoded, as Basic
    // authentication defines.
    const QByteArray basic = "Basic " + QByteArray("me@example.com:app-secret").toBase64();
    Problems problems;
    // The handler runs on the peer's threads, so findings go to Problems and are checked after the
    // run. Requests are told apart by body, or by target with Depth 1; anything else gets 404.
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        if (r.header("Authorization") != basic)
            problems.add(QStringLiteral("no Basic on ") + QString::fromUtf8(r.target));
        if (r.body.contains("current-user-principal"))
            return Reply::multistatus(PrincipalAnswer("/123/principal/"));
        if (r.body.contains("addressbook-home-set"))
            return Reply::multistatus(HomeSetAnswer("/123/carddavhome/"));
        if (r.target == "/123/carddavhome/card/" && r.header("Depth") == "1")
            return Reply::multistatus(Multistatus("<d:response><d:href>/123/carddavhome/card/a.vcf</"
                                                  "d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag>"
                                                  "</d:prop></d:propstat></d:response>"));
        return Reply::status(404);
    });
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
    // The config puts the contacts root at the scripted peer, the service domain at the loopback
    // address, and the traffic log in the temporary folder.
    QFile config(dir.filePath(QStringLiteral("config.xml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><iCloud><ContactsRoot>%1"
                     "</ContactsRoot><ServiceDomain>127.0.0.1</ServiceDomain></iCloud><Network><TrafficLog>%2"
                     "</TrafficLog></Network></Configuration>\n")
                     .arg(peer.url("/"), log)
                     .toUtf8());
    config.close();
    const DavRun r =
        RunDavTool({QStringLiteral("--user"), QStringLiteral("me@example.com"), QStringLiteral("--icloud"),
                    QStringLiteral("--config"), config.fileName(), QStringLiteral("list")},
                   dir.filePath(QStringLiteral("home")), QStringLiteral("app-secret"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // list prints each href as the server gave it, then a tab and the etag with its quotes.
    EXPECT_EQ(r.out, QStringLiteral("/123/carddavhome/card/a.vcf\t\"e\"\n"));
    EXPECT_EQ(problems.all(), QStringList());
    QFile traffic(log);
    ASSERT_TRUE(traffic.open(QIODevice::ReadOnly));
    const QByteArray text = traffic.readAll();
    EXPECT_TRUE(text.contains("PROPFIND /123/carddavhome/card/"));
    // mid(6) drops the six characters of "Basic ", leaving the Base64 credentials, which must not
    // appear in the log either.
    EXPECT_FALSE(text.contains("app-secret") || text.contains(basic.mid(6)));
}

// A resource the server names without sending its card is a named failure of the pull (status 3), not
// a file holding a made-up card.
TEST(DavToolScripted, PullNamesTheContactsWhoseCardDidNotCome) {
    // A response that carries only an etag and no address-data. It opens every answer, the listing
    // as well as the card query.
    const QByteArray noCard = "<d:response><d:href>/book/b.vcf</d:href><d:propstat><d:prop><d:getetag>\"b\""
                              "</d:getetag></d:prop></d:propstat></d:response>";
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        QByteArray answer = noCard;
        // The PROPFIND listing names both a.vcf and b.vcf. Any other request, the query or the
        // multiget, gets a's card in full and b without one.
        if (r.method == "PROPFIND")
            answer += "<d:response><d:href>/book/a.vcf</d:href><d:propstat><d:prop><d:getetag>\"a\""
                      "</d:getetag></d:prop></d:propstat></d:response>";
        else
            answer +=
                CardResponse("/book/a.vcf", "\"a\"", SimpleCard(QStringLiteral("a"), QStringLiteral("Ay")));
        return Reply::multistatus(Multistatus(answer));
    });
    for (const QStringList& extra : {QStringList(), QStringList({QStringLiteral("--multiget")})}) {
        SCOPED_TRACE(extra.join(u' ').toStdString());
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("pulled"));
        const DavRun r = RunDav(QStringList({peer.url("/book/"), QStringLiteral("pull"), out}) + extra);
        EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
        // Only a.vcf is written and counted. b is named on stderr, and the status is 3 because
        // part of the pull succeeded.
        EXPECT_EQ(r.out, QStringLiteral("1\n"));
        EXPECT_TRUE(r.err.contains(QStringLiteral("/book/b.vcf: the server's answer held no card for it")))
            << r.err.toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({QStringLiteral("a.vcf")}));
    }
}

// The commands against a second CardDAV server, Xandikos (no accounts): the address book it makes at
// the start, a book of our own, contacts in and out.
TEST(DavToolXandikos, CommandsAgainstASecondServer) {
    QTemporaryDir dir;
    // The port is picked first and passed both on the command line and to start().
    const int port = FreeLoopbackPort();
    LoopbackDaemon xandikos;
    ASSERT_TRUE(xandikos.start(QStringLiteral("xandikos"),
                               {QStringLiteral("-d"), dir.filePath(QStringLiteral("root")),
                                QStringLiteral("--defaults"), QStringLiteral("-l"),
                                QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)},
                               port))
        << xandikos.error().toStdString();
    const QString root = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    // No --user and no password: this server has no accounts.
    DavRun r = RunDav({root, QStringLiteral("discover")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // With --defaults the server starts with a principal at user/ and an address book at
    // user/contacts/.
    EXPECT_EQ(r.out, root + QStringLiteral("user/\n") + root + QStringLiteral("user/contacts/\n"));
    // The & in the name, and the <, > and quotes in the rename below, must come back unchanged
    // through the XML the tool sends and reads.
    const QString book =
        RunDav({root, QStringLiteral("mkbook"), QStringLiteral("Work & Play")}).out.trimmed();
    ASSERT_TRUE(book.startsWith(root + QStringLiteral("user/contacts/"))) << book.toStdString();
    r = RunDav({root, QStringLiteral("books")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Work & Play\t") + book + u'\t')) << r.out.toStdString();
    EXPECT_EQ(RunDav({book, QStringLiteral("rename"), QStringLiteral("Renamed <\"x\">")}).exitCode, 0);
    EXPECT_TRUE(
        RunDav({book, QStringLiteral("info")}).out.contains(QStringLiteral("displayname: Renamed <\"x\">")));

    QFile cards(dir.filePath(QStringLiteral("cards.vcf")));
    ASSERT_TRUE(cards.open(QIODevice::WriteOnly));
    cards.write(SimpleCard(QStringLiteral("x-1"), QStringLiteral("Één")) +
                SimpleCard(QStringLiteral("x-2"), QStringLiteral("Two")));
    cards.close();
    r = RunDav(
        {book, QStringLiteral("push"), cards.fileName(), QStringLiteral("--workers"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 2) << r.out.toStdString();
    // Both cards already exist, so each fails with 412. Nothing succeeded, so the status is 1, not
    // 3.
    r = RunDav({book, QStringLiteral("push"), cards.fileName()});
    EXPECT_EQ(r.exitCode, 1) << "both are there already";
    EXPECT_EQ(r.err.count(QStringLiteral("412")), 2) << r.err.toStdString();
    EXPECT_EQ(RunDav({book, QStringLiteral("list")}).out.count(u'\n'), 2);
    for (const QStringList& extra : {QStringList(), QStringList({QStringLiteral("--multiget")})}) {
        SCOPED_TRACE(extra.join(u' ').toStdString());
        const QString out = dir.filePath(QStringLiteral("pulled%1").arg(extra.size()));
        r = RunDav(QStringList({book, QStringLiteral("pull"), out}) + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("2\n"));
        QFile one(QDir(out).filePath(QStringLiteral("x-1.vcf")));
        ASSERT_TRUE(one.open(QIODevice::ReadOnly));
        // The non-ASCII name must come back as the same UTF-8 bytes.
        EXPECT_TRUE(one.readAll().contains("FN:Één\r\n"));
    }
    r = RunDav({book, QStringLiteral("rm"), QStringLiteral("x-1.vcf"), QStringLiteral("nothere.vcf")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothere.vcf: HTTP/1.1 404"))) << r.err.toStdString();
    EXPECT_EQ(RunDav({book, QStringLiteral("list")}).out.count(u'\n'), 1);
    EXPECT_EQ(RunDav({book, QStringLiteral("rmbook")}).exitCode, 0);
    // After rmbook the book's address no longer appears in books.
    EXPECT_FALSE(RunDav({root, QStringLiteral("books")}).out.contains(book));
}

} // namespace
