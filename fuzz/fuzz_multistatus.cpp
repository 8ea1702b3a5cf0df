// Fuzzes the reading of WebDAV multi-status answers: the text filter, the namespace-aware parse, the
// two-pass reader against Qt's reader, and the merge of a multiget answer into an address book's
// contact list. Bad XML is a mrby::Error; any other outcome must leave a list with one contact per
// accepted href at most.

#include "carddav/client/CardDAV.h"
#include "carddav/client/Multistatus.h"

#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString filtered = FilterResponseXml(QString::fromUtf8(bytes));
    if (filtered.contains(QLatin1String("c:dt="), Qt::CaseInsensitive)) {
        std::fprintf(stderr, "fuzz_multistatus: the filter left a \"c:dt=\"\n");
        std::abort();
    }
    for (bool filter : {false, true}) {
        try {
            const QDomDocument doc = ParseMultistatus(bytes, filter);
            for (QDomElement r = doc.documentElement().firstChildElement(); !r.isNull();
                 r = r.nextSiblingElement())
                (void)ElementValue(ChildElement(ChildElement(r, QStringLiteral("propstat"), kDavNS),
                                                QStringLiteral("prop")));
        } catch (const Error&) {
        }
    }
    // The two-pass reader must read what it takes exactly as Qt's reader does, and fail where it fails.
    for (bool filter : {false, true}) {
        std::vector<TDavResource> fast, qt;
        bool fastFailed = false, qtFailed = false;
        try {
            fast = ReadDavResources(bytes, filter);
        } catch (const Error&) {
            fastFailed = true;
        }
        try {
            qt = ReadDavResourcesQt(bytes, filter);
        } catch (const Error&) {
            qtFailed = true;
        }
        bool same = fastFailed == qtFailed && fast.size() == qt.size();
        for (size_t i = 0; same && i < fast.size(); ++i) {
            const TDavResource &a = fast[i], &b = qt[i];
            same = a.HRef == b.HRef && a.HasPropstat == b.HasPropstat &&
                   a.HasContentType == b.HasContentType && a.ContentType == b.ContentType &&
                   a.HasLastModified == b.HasLastModified && a.LastModified == b.LastModified &&
                   a.HasETag == b.HasETag && a.ETag == b.ETag && a.HasAddressData == b.HasAddressData &&
                   a.AddressData == b.AddressData;
        }
        if (!same) {
            std::fprintf(stderr, "fuzz_multistatus: the two readers disagree\n");
            std::abort();
        }
    }
    TCDAddressbook book;
    try {
        book.ApplyMultigetResponse(bytes);
    } catch (const Error&) {
        return 0;
    }
    QSet<QString> hrefs;
    for (int i = 0; i < book.ContactCount(); ++i)
        hrefs.insert(book.GetContact(i)->HRef());
    if (hrefs.size() != book.ContactCount()) {
        std::fprintf(stderr, "fuzz_multistatus: one href became two contacts\n");
        std::abort();
    }
    return 0;
}
