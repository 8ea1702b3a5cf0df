// Authentication as the server asks for it: the client answers a Digest challenge with a response the
// server can verify (so the password itself never crosses the wire), starts NTLM when that is all the
// server offers, and never falls back to Basic when the server offers something stronger.

#include "CardDAVTestSupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace mrby;
using namespace mrby::test;
using namespace davtest;

namespace {

const QByteArray kIsBook =
    "<multistatus xmlns=\"DAV:\"><response><href>/b/</href><propstat><prop><resourcetype>"
    "<addressbook xmlns=\"urn:ietf:params:xml:ns:carddav\"/></resourcetype></prop>"
    "</propstat></response></multistatus>";

QByteArray Md5Hex(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The named field of a Digest Authorization header, quoted or not.
QByteArray DigestField(const QByteArray& header, const char* name) {
    const QRegularExpression re(QStringLiteral("(?:^|[\\s,])%1=(?:\"([^\"]*)\"|([^,\\s]*))").arg(name));
    const auto m = re.match(QString::fromLatin1(header));
    if (!m.hasMatch()) return {};
    return (m.capturedLength(1) ? m.captured(1) : m.captured(2)).toLatin1();
}

// A server that knows one user and checks a Digest (MD5, qop=auth) answer the way a server does.
class DigestServer {
public:
    DigestServer(QByteArray user, QByteArray password, QByteArray alsoOffer = {})
        : m_user(std::move(user)), m_password(std::move(password)), m_alsoOffer(std::move(alsoOffer)),
          m_peer([this](const HttpRequest& r) { return answer(r); }) {}

    QString url(const char* path) const { return m_peer.url(path); }
    QStringList findings() const { return m_problems.all(); }
    int accepted() const { return m_accepted; }

private:
    static constexpr const char* kRealm = "books@example";
    static constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

    Reply challenge() const {
        Reply r = Reply::status(401).header("WWW-Authenticate", QByteArray("Digest realm=\"") + kRealm +
                                                                    "\", qop=\"auth\", nonce=\"" + kNonce +
                                                                    "\", algorithm=MD5");
        if (!m_alsoOffer.isEmpty()) r.headers.append({"WWW-Authenticate", m_alsoOffer});
        return r;
    }

    Reply answer(const HttpRequest& r) {
        const QByteArray auth = r.header("Authorization").value_or(QByteArray());
        if (auth.isEmpty()) return challenge();
        if (!auth.startsWith("Digest ")) {
            m_problems.add(QStringLiteral("not a Digest answer: ") + QString::fromLatin1(auth.left(12)));
            return challenge();
        }
        if (auth.contains(m_password)) m_problems.add(QStringLiteral("the password itself was sent"));
        const QByteArray uri = DigestField(auth, "uri"), nc = DigestField(auth, "nc"),
                         cnonce = DigestField(auth, "cnonce"), qop = DigestField(auth, "qop");
        if (DigestField(auth, "username") != m_user || DigestField(auth, "realm") != kRealm ||
            DigestField(auth, "nonce") != kNonce || uri != r.target)
            return challenge();
        const QByteArray ha1 = Md5Hex(m_user + ':' + kRealm + ':' + m_password);
        const QByteArray ha2 = Md5Hex(r.method + ':' + uri);
        const QByteArray expected =
            Md5Hex(ha1 + ':' + kNonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2);
        if (DigestField(auth, "response") != expected) return challenge();
        ++m_accepted;
        return Reply::multistatus(kIsBook);
    }

    QByteArray m_user, m_password, m_alsoOffer;
    Problems m_problems;
    std::atomic<int> m_accepted{0};
    ScriptedHttpPeer m_peer;
};

TEST(CardDAVAuthentication, DigestIsAnsweredAndVerifiedWithoutSendingThePassword) {
    struct Case {
        const char* name;
        const char* password;
        QByteArray alsoOffer;
        bool accepted;
    };
    const Case cases[] = {
        {"Digest alone, right password", "s3cret pw", {}, true},
        {"Basic offered beside Digest", "s3cret pw", "Basic realm=\"books@example\"", true},
        {"Digest alone, wrong password", "wrong", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DigestServer server("anna", "s3cret pw", c.alsoOffer);
        TCDAddressbook book;
        book.SetBaseURL(server.url("/b/"));
        book.SetUserName(QStringLiteral("anna"));
        book.SetPassword(QString::fromUtf8(c.password));
        // A refused login reads as "not an address book", as every failed status does here.
        EXPECT_EQ(book.BaseURLIsAddressbook(), c.accepted);
        EXPECT_EQ(server.accepted(), c.accepted ? 1 : 0);
        EXPECT_EQ(server.findings(), QStringList()) << "no Basic, no password in clear";
    }
}

TEST(CardDAVAuthentication, NtlmIsStartedWhenItIsAllTheServerOffers) {
    Problems problems;
    std::atomic<int> negotiations{0};
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        const QByteArray auth = r.header("Authorization").value_or(QByteArray());
        if (auth.startsWith("NTLM ")) {
            // The first message of the exchange: the signature and message type 1.
            if (QByteArray::fromBase64(auth.mid(5)).startsWith(QByteArray("NTLMSSP\0\x01\0\0\0", 12)))
                ++negotiations;
            else
                problems.add(QStringLiteral("not an NTLM negotiate message"));
        } else if (!auth.isEmpty()) {
            problems.add(QStringLiteral("answered in another scheme: ") + QString::fromLatin1(auth.left(10)));
        }
        // The test server cannot go on with the exchange; it keeps refusing.
        return Reply::status(401).header("WWW-Authenticate", "NTLM");
    });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/b/"));
    book.SetUserName(QStringLiteral("anna"));
    book.SetPassword(QStringLiteral("s3cret pw"));
    EXPECT_FALSE(book.BaseURLIsAddressbook());
    EXPECT_GE(negotiations.load(), 1);
    EXPECT_EQ(problems.all(), QStringList());
}

} // namespace
