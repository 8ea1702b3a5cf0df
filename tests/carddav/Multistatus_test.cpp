// The multi-status reader of the contact loads: its fast first pass must read every document it takes
// exactly as Qt's XML reader does, and leave every other one (and every fault) to that reader.

#include "carddav/client/Multistatus.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <optional>

using namespace mrby;

namespace {

// Holds what one reader produced: the resources, or the message of the Error it threw. This lets
// the two readers be compared on failure as well as on success.
struct Outcome {
    std::vector<TDavResource> resources;
    std::optional<QString> error;
};

// Runs one reader and turns an Error into data, so a failing case is compared rather than ending
// the test. Exceptions of any other type are not caught here and stop the test.
template <typename Read> Outcome ReadWith(Read read) {
    Outcome o;
    try {
        // When read() throws, resources keep their empty default, so a failed read always compares
        // as no resources plus a message.
        o.resources = read();
    } catch (const Error& e) {
        o.error = e.message();
    }
    return o;
}

// Flattens every field of each resource, including each presence flag next to its value, into one
// bracketed line. One string comparison then shows any difference between the two readers, in a
// form gtest prints readably. An empty list gives an empty string.
QString Describe(const std::vector<TDavResource>& list) {
    QString s;
    for (const TDavResource& r : list)
        s += QStringLiteral("[%1|%2|%3%4|%5%6|%7%8|%9%10]\n")
                 .arg(r.HRef)
                 .arg(r.HasPropstat)
                 .arg(r.HasContentType)
                 .arg(r.ContentType)
                 .arg(r.HasLastModified)
                 .arg(r.LastModified)
                 .arg(r.HasETag)
                 .arg(r.ETag)
                 .arg(r.HasAddressData)
                 .arg(r.AddressData);
    return s;
}

// The declaration and the opening element bind d to DAV: and c to the CardDAV namespace. The cases
// that use Doc rely on these two prefixes being declared.
const QByteArray kHead = "<?xml version='1.0' encoding='utf-8'?>\n";
const QByteArray kOpen = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">";

// Wraps the given response elements in the shared head and the multistatus element, so most cases
// spell out only their responses.
QByteArray Doc(const QByteArray& responses) {
    return kHead + kOpen + responses + "</d:multistatus>";
}

// Each case is read by both the fast reader and the Qt reader. They must agree on whether they
// fail, on the exact message, and on every field of every resource. IsPlainDavAnswer must also
// match the case's flag, so the first pass takes the plain cases and leaves the others.
TEST(Multistatus, FastReadingMatchesQtReading) {
    const struct {
        const char* name;
        QByteArray doc;
        // False does not mean the document is invalid. A document type, another encoding or a name
        // beyond ASCII still reads, but only through the Qt reader, and the outcome must still
        // match.
        bool plain; // taken by the first pass
    } cases[] = {
        {"radicale's form",
         kHead +
             "<multistatus xmlns=\"DAV:\" "
             "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><response><href>/b/1.vcf"
             "</href><propstat><prop><getcontenttype>text/vcard;charset=utf-8</getcontenttype><getetag>\"e\""
             "</getetag><CR:address-data>BEGIN:VCARD\nFN:A &amp; B &lt;x&gt;\nEND:VCARD\n</CR:address-data>"
             "</prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><getlastmodified /></prop>"
             "<status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>",
         true},
        {"line ends, references, CDATA, comments and child elements in values",
         Doc("<d:response><d:href>/b/a%20b.vcf</d:href><d:propstat><d:prop>"
             "<d:getetag>&quot;1&#x41;&#66;&apos;</d:getetag>"
             "<c:address-data><![CDATA[BEGIN:VCARD\r\nFN:<b>&amp;\r\n]]>rest\r\nline<!-- note --><i "
             "a='>'>in</i>"
             "<?pi x?>\rend</c:address-data>"
             "<d:getlastmodified>Sat, 12 Dec 2026 10:00:00 GMT</d:getlastmodified></d:prop></d:propstat>"
             "</d:response>"),
         true},
        {"first of each: href, propstat, prop, property",
         Doc("<d:response><x:href xmlns:x=\"other\">/1</x:href><d:href>/2</d:href><d:propstat><d:prop>"
             "<d:getetag>a</d:getetag><d:getetag>b</d:getetag></d:prop><d:prop><d:getcontenttype>t"
             "</d:getcontenttype></d:prop></d:propstat><d:propstat><d:prop><c:address-data>late"
             "</c:address-data></d:prop></d:propstat></d:response>"),
         true},
        {"namespaces: wrong ones, redeclared, default undeclared",
         Doc("<d:response><d:href>/a</d:href><d:propstat><d:prop><x:getetag "
             "xmlns:x=\"urn:other\">no</x:getetag>"
             "<c:address-data xmlns:c=\"DAV:\">no</c:address-data><address-data "
             "xmlns=\"urn:ietf:params:xml:ns:"
             "carddav\">yes<inner xmlns=\"\">!</inner></address-data></d:prop></d:propstat></d:response>"
             "<response xmlns=\"\"><href>/b</href><propstat><prop/></propstat></response>"),
         true},
        {"empty elements and values",
         Doc("<d:response><d:href/><d:propstat/></d:response><d:response><d:href></"
             "d:href><d:propstat><d:prop>"
             "<d:getetag/><c:address-data></c:address-data></d:prop></d:propstat></d:response><d:response/>"),
         true},
        {"a value that holds a propstat is not one",
         Doc("<d:response><d:href>/a<d:propstat><d:prop><d:getetag>x</d:getetag></d:prop></d:propstat></"
             "d:href>"
             "</d:response>"),
         true},
        {"byte order mark, no declaration, comments and instructions around",
         "\xEF\xBB\xBF<!-- c --><?pi?>\n" + kOpen + "<d:response><d:href>/\xC3\xA9</d:href></d:response>" +
             "</d:multistatus>\n<!-- end -->\n",
         true},
        {"empty multi-status", Doc(""), true},
        {"a document type", "<!DOCTYPE d:multistatus>" + Doc("<d:response><d:href>/a</d:href></d:response>"),
         false},
        {"another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kOpen +
             "<d:response><d:href>/\xE9</d:href>"
             "</d:response></d:multistatus>",
         false},
        {"a name beyond ASCII", Doc("<d:response><d:href>/a</d:href><d:\xC3\xA9t\xC3\xA9/></d:response>"),
         false},
        {"an undeclared prefix", Doc("<d:response><x:href>/a</x:href></d:response>"), false},
        {"mismatched tags", Doc("<d:response><d:href>/a</d:hre></d:response>"), false},
        {"cut off", Doc("<d:response><d:href>/a</d:href></d:response>").chopped(5), false},
        {"an unknown entity", Doc("<d:response><d:href>&nbsp;</d:href></d:response>"), false},
        {"a reference to no character", Doc("<d:response><d:href>&#0;</d:href></d:response>"), false},
        {"invalid UTF-8", Doc("<d:response><d:href>/\xC3(</d:href></d:response>"), false},
        {"a control character", Doc("<d:response><d:href>/\x01</d:href></d:response>"), false},
        {"]]> in text", Doc("<d:response><d:href>a]]>b</d:href></d:response>"), false},
        {"two document elements", Doc("") + "<d:multistatus xmlns:d=\"DAV:\"/>", false},
        {"text after the document element", Doc("") + "x", false},
        {"duplicate attributes", "<m a=\"1\" a=\"2\"/>", false},
        {"attributes not apart", "<m a=\"1\"b=\"2\"/>", false},
        {"< in an attribute", "<m a=\"<\"/>", false},
        {"empty", "", false},
        {"not XML", "HTTP/1.1 500 Internal Server Error", false},
    };
    for (const auto& c : cases) {
        // All cases share one test, so the trace names the failing case in every message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainDavAnswer(c.doc), c.plain);
        // The false second argument is used for both readers, so the filter covered by the last
        // test plays no part here.
        const Outcome fast = ReadWith([&] { return ReadDavResources(c.doc, false); });
        const Outcome qt = ReadWith([&] { return ReadDavResourcesQt(c.doc, false); });
        EXPECT_EQ(fast.error.has_value(), qt.error.has_value());
        // Messages are compared only when both failed. A mismatch in failure alone is already
        // reported by the line above.
        if (fast.error && qt.error) {
            EXPECT_EQ(*fast.error, *qt.error);
        }
        EXPECT_EQ(Describe(fast.resources).toStdString(), Describe(qt.resources).toStdString());
        // A plain document must also be one that Qt's reader accepts. The streamed message is
        // built only when the expectation fails, which is exactly when the error is set, so the
        // dereference always has a value.
        if (c.plain) {
            EXPECT_FALSE(qt.error.has_value()) << qt.error->toStdString();
        }
    }
}

// Nothing is handed over from an answer that turns out to be broken near its end.
TEST(Multistatus, NothingIsTakenFromABrokenAnswer) {
    // The first response is complete and well-formed; the mismatched closing tag comes only in the
    // second one.
    const QByteArray doc = Doc("<d:response><d:href>/a</d:href></d:response><d:response><d:href>/b</d:hre>"
                               "</d:response>");
    int taken = 0;
    // The callback receives each resource as it is handed over. The read must throw for the
    // mismatched tag.
    EXPECT_THROW(ReadDavResources(doc, false, [&](TDavResource&) { ++taken; }), Error);
    // Zero means not even /a, which lies wholly before the fault, reached the callback: resources
    // are handed over only after the whole document has been checked.
    EXPECT_EQ(taken, 0);
}

// The filter works on the bytes before either pass: an undeclared "c:dt=" prefix reads.
TEST(Multistatus, FilterMakesUndeclaredDatatypePrefixReadable) {
    // The attribute's prefix is declared nowhere in the document; the test writes it in upper
    // case.
    const QByteArray doc = Doc("<d:response><d:href C:DT=\"x\">/a</d:href></d:response>");
    // With the filter off, the undeclared prefix makes the read fail.
    EXPECT_THROW(ReadDavResources(doc, false), Error);
    // With the filter on, the same bytes give one resource, and its href text is unaffected by the
    // attribute.
    const std::vector<TDavResource> read = ReadDavResources(doc, true);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].HRef, "/a");
}

} // namespace
