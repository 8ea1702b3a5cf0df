// Fuzzes the filter language of the contact store's Restrict. A filter either parses or raises a
// FilterError whose position lies within the text (or just past its end); a parsed filter evaluates
// on any row without faults.

#include "outlook/ContactStore.h"
#include "outlook/Filter.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = text::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        filter::Filter f = filter::Filter::parse(text);
        std::vector<filter::Value> row(f.fields().size());
        f.matches(row); // no dates, empty texts
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i].text = QStringLiteral("Text");
            row[i].ms = std::int64_t(i) * 86400000 - 1;
        }
        f.matches(row);
        const auto range = f.modifiedRange();
        (void)range;
    } catch (const FilterError& e) {
        if (e.position() < 1 || e.position() > text.size() + 1) {
            std::fprintf(stderr, "fuzz_filter: position %d outside a text of %lld characters\n", e.position(),
                         static_cast<long long>(text.size()));
            std::abort();
        }
    }
    return 0;
}
