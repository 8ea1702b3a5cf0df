// Fuzzes the vCard reader and writer: any bytes are read as a card, written, read again and written
// again. Besides crashes and sanitizer reports, a written card that breaks the writer's own rules
// aborts: every line but the last at most 75 octets of UTF-8 (but for blanks that must not make a line
// of their own), no line break inside a line, and a card that, read and written over and over, settles
// on one text.

#include "carddav/vcard/Contact.h"
#include "carddav/vcard/VCardFile.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

namespace {

void check(bool ok, const char* what, const QString& card) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_vcard: %s\n%s\n", what, card.toUtf8().constData());
        std::abort();
    }
}

void checkShape(const QString& card) {
    check(card.endsWith(QStringLiteral("\r\n")), "the card does not end with CR LF", card);
    const QStringList lines = card.chopped(2).split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        check(!lines[i].contains(u'\r') && !lines[i].contains(u'\n'), "a line break inside a line", card);
        // Only a run of blanks, which must not make a line of its own, may run past 75 octets.
        if (i + 1 < lines.size()) {
            const QByteArray utf8 = lines[i].toUtf8();
            for (qsizetype k = 75; k < utf8.size(); ++k)
                check(uchar(utf8[k]) <= 32, "a line longer than 75 octets", card);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks how the rest becomes text: UTF-16 reaches every code unit (lone
    // surrogates included), the reading of the tools every byte, folds and character sets.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString text =
        (data[0] & 1) ? text::fromUtf16(bytes, data[0] & 2) : VCardBytesToText(bytes, data[0] & 2);
    try {
        TCDContact contact;
        contact.SetvCard(text);
        const QString first = contact.vCard();
        checkShape(first);
        check(contact.vCard() == first, "generating twice differs", first);

        // Reading what was written gives the same text for every well-formed card (the tests check
        // that on real clients' cards); a malformed line (a quote that never closes) may be read anew
        // once more. It must settle within a few rounds instead of changing for ever (growing, for one).
        QString written = first;
        for (int round = 0;; ++round) {
            check(round < 6, "the card keeps changing when it is read and written again", written);
            TCDContact next;
            next.SetvCard(written);
            const QString again = next.vCard();
            checkShape(again);
            if (again == written) break;
            written = again;
        }
    } catch (const Error&) {
        // Errors the model raises on purpose are fine; anything else is not.
    }
    return 0;
}
