// Fuzzes the reading of WebDAV multi-status answers: the text filter, the namespace-aware parse and
// the merge of a multiget answer into an address book's contact list. Bad XML is a mrby::Error; any
// other outcome must leave a list with one contact per accepted href at most.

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
