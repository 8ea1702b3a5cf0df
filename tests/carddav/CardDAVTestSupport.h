/*
 * Shared helpers for the CardDAV client tests. They include gtest printers for Qt strings and a
 * fixture base that keeps one Radicale server for a whole suite. They also hold the request bodies
 * the client must send byte for byte, and builders for the multi-status replies a scripted peer
 * returns. Fixtures derive from RadicaleSuite and reach the server through its static pointer.
 * Scripted tests nest CardResponse output inside Multistatus, since only Multistatus declares the
 * d: and c: prefixes. Handlers running on the peer's threads record findings in Problems, and the
 * test reads them after the run.
 */
#pragma once

// What the CardDAV client tests share: the exact request bodies, small multi-status answers, and a
// check that an operation fails with a given text.

#include "RadicaleServer.h"
#include "ScriptedHttpPeer.h"
#include "carddav/client/CardDAV.h"

#include <QDomDocument>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>

// Declared in the global namespace, where QString lives, so gtest's argument-dependent lookup
// finds it and failure messages show the text in quotes instead of the object's bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// The separator is written before every item but the first, so {"a","b"} prints as ["a", "b"] and
// an empty list as [].
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << ']';
}

namespace davtest {

// A suite whose tests share one Radicale: started before the suite's first test and stopped after its
// last. When it cannot start, every test of the suite fails with the reason.
class RadicaleSuite : public ::testing::Test {
protected:
    // The reason is copied out before the server is deleted, because it is read from the server
    // object itself. The pointer is then reset to null, which is what SetUp checks.
    static void SetUpTestSuite() {
        server = new mrby::test::RadicaleServer;
        if (!server->start()) {
            error = server->error();
            delete server;
            server = nullptr;
        }
    }
    // Deleting a null pointer does nothing, so this also runs after a failed start.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // An ASSERT in SetUp ends the test before its body runs, so no body touches a null server.
    // Fixtures that override SetUp must repeat this check.
    void SetUp() override { ASSERT_NE(server, nullptr) << error.toStdString(); }

    // Static inline members are shared by every fixture derived from this class. Each suite sets
    // the server up and tears it down in turn, one suite after another.
    static inline mrby::test::RadicaleServer* server = nullptr;
    // Set only when a start fails. It stays for SetUp to report in each test of that suite.
    static inline QString error;
};

// Compared byte for byte, so the quoting, the three blanks before the property element and the
// lack of line breaks must all match what the client writes.
inline const QByteArray kPrincipalBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">"
    "<D:prop>   <D:current-user-principal/></D:prop></D:propfind>";
// Unlike the principal request, the carddav namespace is declared on the property element, not on
// the root.
inline const QByteArray kHomeSetBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind "
                                       "xmlns:D=\"DAV:\"><D:prop>   <C:addressbook-home-set "
                                       "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"/></D:prop></D:propfind>";
// Unlike the two PROPFIND bodies, this one uses CRLF line breaks and two-space indents. It ends
// with an empty filter element that places no condition on the cards.
inline const QByteArray kLoadAllBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<C:addressbook-query "
    "xmlns:C=\"urn:ietf:params:xml:ns:carddav\" "
    "xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    <D:getcontenttype/>\r\n    <D:getetag/>\r\n    "
    "<D:getlastmodified/>\r\n"
    "    <C:address-data/>\r\n  </D:prop>\r\n  <C:filter/>\r\n</C:addressbook-query>";

// Written with DAV: as the default namespace and no prefixes, whereas the other answers use a d:
// prefix. The href is inserted as is, so it must already be valid XML text.
inline QByteArray PrincipalAnswer(const QByteArray& href) {
    return "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/</href><propstat><prop>"
           "<current-user-principal><href>" +
           href +
           "</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
           "</multistatus>";
}

// This answer has no status element inside its propstat, unlike PrincipalAnswer and CardResponse.
inline QByteArray HomeSetAnswer(const QByteArray& href) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
           "<d:response><d:href>/p/</d:href><d:propstat><d:prop><c:addressbook-home-set><d:href>" +
           href + "</d:href></c:addressbook-home-set></d:prop></d:propstat></d:response></d:multistatus>";
}

// One card as a REPORT response element.
inline QByteArray CardResponse(const QByteArray& href, const QByteArray& etag, const QByteArray& card,
                               const QByteArray& type = "text/vcard") {
    // Uses the d: and c: prefixes without declaring them, so the result only parses inside
    // Multistatus. The card text is inserted unescaped, so it must hold no & or <.
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getcontenttype>" + type +
           "</d:getcontenttype><d:getetag>" + etag + "</d:getetag><c:address-data>" + card +
           "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Declares both namespaces the response fragments use. The responses may be several concatenated
// CardResponse results or none.
inline QByteArray Multistatus(const QByteArray& responses) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + "</d:multistatus>";
}

// %2 fills both FN and the family part of N. For example, SimpleCard("u-1", "One") gives UID:u-1,
// FN:One and N:One;;;; with CRLF after every line, returned as UTF-8 bytes.
inline QByteArray SimpleCard(const QString& uid, const QString& name) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// The operation must throw mrby::Error whose text contains the given one.
inline void ExpectError(const std::function<void()>& operation, const QString& text) {
    // An exception of any other type is not caught here; it propagates to gtest, which fails the
    // test.
    try {
        operation();
        // Reached only when the operation returned normally. ADD_FAILURE is non-fatal, so the
        // calling test goes on.
        ADD_FAILURE() << "no error; expected one containing \"" << text.toStdString() << '"';
    } catch (const mrby::Error& e) {
        // A case-sensitive substring check, so the expected text may be any part of the message.
        EXPECT_TRUE(e.message().contains(text))
            << "error \"" << e.message().toStdString() << "\" lacks \"" << text.toStdString() << '"';
    }
}

// Findings of handlers that run on the peer's threads.
class Problems {
public:
    // Called from the peer's handler threads while the test thread may read, so every access takes
    // the lock.
    void add(const QString& p) {
        std::lock_guard lock(m_mutex);
        m_list << p;
    }
    // Returns a copy made under the lock, which the test can compare without racing later
    // additions.
    QStringList all() const {
        std::lock_guard lock(m_mutex);
        return m_list;
    }

private:
    // Declared mutable so the const all() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_list;
};

} // namespace davtest
