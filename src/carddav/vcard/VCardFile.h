#pragma once

// Reading vCard files: the cards of a file one by one, and the text of one card's bytes.
//
// A file is read as a stream, card by card, so memory stays that of the largest card. Its bytes become
// text by the byte-order mark (UTF-8, UTF-16 LE or BE) when it has one; otherwise each card is read as
// UTF-8, or, when it is not valid UTF-8, as the default text of files of unknown origin, and a line with
// a CHARSET parameter by that character set.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "platform/TextCodec.h"

class QIODevice;

namespace mrby {

// Cuts the input into cards at BEGIN:VCARD and END:VCARD lines (a card inside a card stays in it).
class VCardFileReader {
public:
    // The device must be open for reading; it is read from its current position on.
    explicit VCardFileReader(QIODevice& device) : FDevice(device) {}

    // The bytes of the next card, from its BEGIN line to its END line, as they stand in the input
    // (UTF-16 input turned into UTF-8); false at the end of the input. A last card without END is
    // given all the same. The view stays valid until the next call. Throws FileError when the device
    // cannot be read.
    bool Next(QByteArrayView& card);

    // Whether the text of a card is known to be UTF-8 (a byte-order mark said so).
    bool KnownUtf8() const { return FBom != text::Bom::None; }
    // Lines outside any card that were not blank.
    qsizetype SkippedLines() const { return FSkippedLines; }
    // Cards given so far.
    qsizetype Cards() const { return FCards; }

private:
    bool Fill();
    bool NextLine(qsizetype& start, qsizetype& end);

    QIODevice& FDevice;
    QByteArray FBuffer;
    qsizetype FPos = 0, FScan = 0;
    qsizetype FCardStart = -1; // where the card being read starts in FBuffer, or -1
    bool FStarted = false, FEnd = false;
    text::Bom FBom = text::Bom::None;
    std::optional<text::Decoder> FDecoder;
    qsizetype FSkippedLines = 0, FCards = 0;
};

// The text of one card's bytes, for TCDContact::SetvCard. Folded lines are joined as bytes before any
// decoding, so a fold that splits a character does not spoil it. A line with a CHARSET parameter (and
// no quoted-printable encoding, whose decoding honours CHARSET itself) has its value decoded by that
// character set; the rest is UTF-8 when knownUtf8 is set or it is valid UTF-8, else the default text of
// files of unknown origin (text::decodeDefault).
QString VCardBytesToText(QByteArrayView card, bool knownUtf8 = false);

} // namespace mrby
