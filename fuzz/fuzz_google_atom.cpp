// Fuzzes the Atom entry reader and writer of the Google contacts feed: any bytes are read as a feed
// (or a single entry), every entry read is written again, and the written entry must be well-formed
// XML that reads back to a contact whose entry is the same text again. Besides crashes and sanitizer
// reports, a written entry that XML cannot read, or that changes from one round to the next, aborts.

#include "cloud/GoogleAtom.h"
#include "platform/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

namespace {

const QString kBase = QStringLiteral("https://www.google.com/m8/feeds/contacts/");
const QString kGroups = QStringLiteral("http://www.google.com/m8/feeds/groups/");

void check(bool ok, const char* what, const QString& text) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_google_atom: %s\n%s\n", what, text.toUtf8().constData());
        std::abort();
    }
}

TGContact readWritten(const QString& written) {
    QDomDocument doc;
    try {
        doc = ParseGoogleXml(written.toUtf8());
    } catch (const Error&) {
        check(false, "a written entry is not well-formed XML", written);
    }
    TGContact c;
    c.OwnerName = QStringLiteral("owner@example.org");
    ReadGoogleEntry(doc.documentElement(), c);
    return c;
}

void roundTrip(const QDomElement& entry) {
    TGContact first;
    first.OwnerName = QStringLiteral("owner@example.org");
    ReadGoogleEntry(entry, first);
    const QString w1 = WriteGoogleEntry(first, kBase, kGroups);
    // Values that are only blanks do not survive the first round (the XML reader drops such text);
    // from the second round on, the text must settle.
    const QString w2 = WriteGoogleEntry(readWritten(w1), kBase, kGroups);
    const QString w3 = WriteGoogleEntry(readWritten(w2), kBase, kGroups);
    check(w2 == w3, "a written entry does not settle", w2 + QStringLiteral("\n----\n") + w3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const GoogleFeedPage page = ParseGoogleFeed(bytes);
        for (const QDomElement& e : page.Entries)
            roundTrip(e);
    } catch (const Error&) {
        // Not a feed: try it as one entry.
        try {
            const QDomDocument doc = ParseGoogleXml(bytes);
            roundTrip(doc.documentElement());
        } catch (const Error&) {
        }
    }
    return 0;
}
