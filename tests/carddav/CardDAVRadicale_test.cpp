// The CardDAV client against a real server (Radicale on loopback), also through a real HTTP proxy
// (tinyproxy) and a real SOCKS5 proxy (microsocks), and over TLS with a certificate made for the test.

#include "CardDAVTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using namespace mrby;
using namespace mrby::test;
using namespace davtest;

namespace {

// The fixture adds a sign-in helper to RadicaleSuite. SignIn points a book at the server root with
// the server's account, so each test's first call has to discover the principal and home set from
// there.
class RadicaleCardDAV : public RadicaleSuite {
protected:
    static void SignIn(TCDAddressbook& book) {
        book.SetUserName(server->user);
        book.SetPassword(server->password);
        book.SetBaseURL(server->url("/"));
    }
};

QString UrlOf(const QStringList& books, const QString& name) {
    for (const QString& line : books)
        if (line.startsWith(name + u'=')) return line.mid(name.size() + 1);
    return {};
}

// Starting from the root, discovery must land on the account's own collection both as principal
// and as home set.
TEST_F(RadicaleCardDAV, DiscoveryAndAddressbookLifecycle) {
    TCDAddressbook book;
    SignIn(book);
    EXPECT_EQ(book.UserPrincipalURL(), server->url("/alice/"));
    EXPECT_EQ(book.AddressbookHomeSetURL(), server->url("/alice/"));

    // The ampersand in the name has to survive the XML request and come back unchanged in the
    // listing.
    book.CreateAddressbook(QStringLiteral("Work & Play"));
    const QString url = UrlOf(book.Addressbooks(), QStringLiteral("Work & Play"));
    // This is an ASSERT because every later step uses url.
    ASSERT_TRUE(url.startsWith(server->url("/alice/"))) << url.toStdString();

    // A second book lists the server on its own. Listing twice must neither duplicate the entry
    // nor let the CTag list drift from the name list.
    TCDAddressbook other;
    SignIn(other);
    other.GetAddressbooks();
    other.GetAddressbooks();
    const QStringList books = other.Addressbooks();
    const qsizetype at = books.indexOf(QStringLiteral("Work & Play=") + url);
    ASSERT_GE(at, 0) << books.join(u'\n').toStdString();
    EXPECT_EQ(books.size(), other.AddressbooksCTags().size());
    EXPECT_EQ(books.count(QStringLiteral("Work & Play=") + url), 1);
    // CTags are kept index-aligned with Addressbooks(), so the tag at the same index belongs to
    // the new book.
    const QString listedTag = other.AddressbooksCTags()[at];
    EXPECT_FALSE(listedTag.isEmpty());

    book.SetBaseURL(url);
    EXPECT_TRUE(book.BaseURLIsAddressbook());
    EXPECT_EQ(book.GetAddressbookCTag(), listedTag);
    EXPECT_EQ(book.AddressbookDisplayName(), "Work & Play");

    // The quote and angle brackets must be escaped in the rename and read back verbatim.
    book.RenameAddressbook(QStringLiteral("Renamed <\"x\">"));
    EXPECT_EQ(book.AddressbookDisplayName(), "Renamed <\"x\">");
    EXPECT_NE(book.GetAddressbookCTag(), listedTag) << "the CTag follows every change";

    // The deleting book drops the entry from its own list at once. Listing again from the root
    // then confirms the server no longer has it.
    book.DeleteAddressbook();
    EXPECT_EQ(UrlOf(book.Addressbooks(), QStringLiteral("Work & Play")), "");
    EXPECT_FALSE(book.BaseURLIsAddressbook());
    book.SetBaseURL(server->url("/"));
    EXPECT_FALSE(book.GetAddressbooks().join(u'\n').contains(url));

    // The home set itself is a collection but no address book.
    book.SetBaseURL(server->url("/alice/"));
    EXPECT_FALSE(book.BaseURLIsAddressbook());
    ExpectError([&] { book.GetAddressbookCTag(); }, "URL is not addressbook");
}

// The error text carries the server's status line, not only a generic failure.
TEST_F(RadicaleCardDAV, WrongPasswordFailsWithTheStatusLine) {
    TCDAddressbook book;
    SignIn(book);
    book.SetPassword(QStringLiteral("wrong"));
    ExpectError([&] { book.AddressbookHomeSetURL(); }, "401 Unauthorized");
}

// The same listing through each kind of proxy; a refusing proxy and a missing one are errors, and a
// proxy type without a server leaves the connection direct.
TEST_F(RadicaleCardDAV, Proxies) {
    QTemporaryDir dir;
    // The same port goes into the config file and to start().
    const int httpPort = FreeLoopbackPort();
    QFile conf(dir.filePath(QStringLiteral("tinyproxy.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // BasicAuth makes the proxy demand credentials, so the wrong-password case must fail. LogLevel
    // Connect records the CONNECT lines checked at the end.
    conf.write(
        QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                       "LogLevel Connect\nLogFile \"%2\"\nBasicAuth bob proxy-pw\nDisableViaHeader Yes\n")
            .arg(httpPort)
            .arg(dir.filePath(QStringLiteral("tinyproxy.log")))
            .toUtf8());
    conf.close();
    LoopbackDaemon tinyproxy;
    ASSERT_TRUE(tinyproxy.start(QStringLiteral("tinyproxy"),
                                {QStringLiteral("-d"), QStringLiteral("-c"), conf.fileName()}, httpPort))
        << tinyproxy.error().toStdString();
    const int socksPort = FreeLoopbackPort();
    LoopbackDaemon microsocks;
    // With -u and -P the SOCKS5 proxy insists on username and password authentication.
    ASSERT_TRUE(microsocks.start(QStringLiteral("microsocks"),
                                 {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                  QString::number(socksPort), QStringLiteral("-u"), QStringLiteral("carol"),
                                  QStringLiteral("-P"), QStringLiteral("socks-pw")},
                                 socksPort))
        << microsocks.error().toStdString();

    struct Case {
        const char* name;
        TCardDavProxyType type;
        QString server;
        int port;
        QString user, password;
        bool works;
    };
    // The last case passes a server of blanks; expecting success shows a blank server counts as no
    // proxy, whatever the type.
    const Case cases[] = {
        {"http proxy", TCardDavProxyType::ptHTTP, QStringLiteral("127.0.0.1"), httpPort,
         QStringLiteral("bob"), QStringLiteral("proxy-pw"), true},
        {"http proxy, wrong password", TCardDavProxyType::ptHTTP, QStringLiteral("127.0.0.1"), httpPort,
         QStringLiteral("bob"), QStringLiteral("nope"), false},
        {"socks5 proxy", TCardDavProxyType::ptSocks5, QStringLiteral("127.0.0.1"), socksPort,
         QStringLiteral("carol"), QStringLiteral("socks-pw"), true},
        {"socks5 proxy, wrong password", TCardDavProxyType::ptSocks5, QStringLiteral("127.0.0.1"), socksPort,
         QStringLiteral("carol"), QStringLiteral("nope"), false},
        {"socks5 without a server: direct",
         TCardDavProxyType::ptSocks5,
         QStringLiteral("  "),
         socksPort,
         {},
         {},
         true},
    };
    // Each case gets a fresh book, so no connection or discovered URL carries over from the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCDAddressbook book;
        SignIn(book);
        book.SetProxyType(c.type);
        book.SetProxyServer(c.server);
        book.SetProxyPort(quint16(c.port));
        book.SetProxyUsername(c.user);
        book.SetProxyPassword(c.password);
        if (c.works)
            EXPECT_EQ(book.AddressbookHomeSetURL(), server->url("/alice/"));
        else
            EXPECT_THROW(book.AddressbookHomeSetURL(), Error);
    }

    // A SOCKS proxy that is not there fails at once, without the well-known second try.
    TCDAddressbook book;
    SignIn(book);
    book.SetProxyType(TCardDavProxyType::ptSocks5);
    book.SetProxyServer(QStringLiteral("127.0.0.1"));
    // A freshly picked free port has no listener behind it.
    book.SetProxyPort(quint16(FreeLoopbackPort()));
    EXPECT_THROW(book.UserPrincipalURL(), SocksProxyError);
    EXPECT_EQ(book.BaseURL(), server->url("/"));

    // The HTTP proxy only saw tunnels: the account's requests and credentials went past it encrypted
    // or not, but never as requests it could read.
    tinyproxy.stop();
    // The log is read only after the proxy has stopped.
    QFile log(dir.filePath(QStringLiteral("tinyproxy.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // A CONNECT to the server's port means the client asked for a tunnel. A PROPFIND line would
    // mean a plainly forwarded request.
    EXPECT_TRUE(text.contains("CONNECT 127.0.0.1:" + QByteArray::number(server->port())))
        << text.left(2000).toStdString();
    EXPECT_FALSE(text.contains("PROPFIND"));
}

// A TLS server with a self-signed certificate made for the test. Without a CA file the lookup must
// fail with an error that mentions the certificate.
TEST(RadicaleTls, SelfSignedCertificateNeedsCAFile) {
    QTemporaryDir dir;
    RadicaleServer tls;
    tls.certFile = dir.filePath(QStringLiteral("cert.pem"));
    tls.keyFile = dir.filePath(QStringLiteral("key.pem"));
    ASSERT_TRUE(MakeSelfSignedCertificate(tls.certFile, tls.keyFile));
    ASSERT_TRUE(tls.start()) << tls.error().toStdString();

    TCDAddressbook book;
    book.SetUserName(tls.user);
    book.SetPassword(tls.password);
    book.SetBaseURL(tls.url("/"));
    ExpectError([&] { book.AddressbookHomeSetURL(); }, "certificate");

    book.SetBaseURL(tls.url("/"));
    // Passing the server's own certificate as the CA file makes it trusted, so the same lookup now
    // succeeds.
    book.SetCAFile(tls.certFile);
    EXPECT_EQ(book.AddressbookHomeSetURL(), tls.url("/alice/"));
}

} // namespace
