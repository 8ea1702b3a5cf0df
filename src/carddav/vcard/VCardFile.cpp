#include "carddav/vcard/VCardFile.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QFileDevice>
#include <QIODevice>
#include <cstring>
#include <vector>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

bool isMarker(QByteArrayView t, const char* marker) {
    return t.size() == qsizetype(std::strlen(marker)) && t.compare(marker, Qt::CaseInsensitive) == 0;
}

bool isBlankBytes(QByteArrayView s) {
    for (char c : s)
        if (uchar(c) > 32) return false;
    return true;
}

// What the bytes of one unfolded line need: the character set its value is written in (empty when it
// has none of its own or is quoted-printable, whose decoding takes care of it) and where the value starts.
struct LineCharset {
    QByteArray charset;
    qsizetype valueStart = -1;
};

LineCharset lineCharset(QByteArrayView line) {
    LineCharset result;
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0) return result;
    bool quotedPrintable = false;
    QByteArrayView header = line.first(colon);
    qsizetype start = header.indexOf(';');
    while (start >= 0) {
        qsizetype end = header.indexOf(';', start + 1);
        QByteArrayView p =
            text::trimmedControls(header.sliced(start + 1, (end < 0 ? header.size() : end) - start - 1));
        const qsizetype eq = p.indexOf('=');
        QByteArrayView name = text::trimmedControls(eq < 0 ? p : p.first(eq));
        QByteArrayView value = eq < 0 ? QByteArrayView() : text::trimmedControls(p.sliced(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        if (eq < 0 && name.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0) quotedPrintable = true;
        if (eq >= 0 && name.compare("ENCODING", Qt::CaseInsensitive) == 0 &&
            value.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0)
            quotedPrintable = true;
        if (eq >= 0 && name.compare("CHARSET", Qt::CaseInsensitive) == 0)
            result.charset = value.toByteArray();
        start = end;
    }
    if (quotedPrintable || result.charset.isEmpty() || !text::isKnownCharset(result.charset))
        result.charset.clear();
    result.valueStart = colon + 1;
    return result;
}

// Only cards that name a character set need to be looked at line by line.
bool namesACharset(QByteArrayView card) {
    return card.indexOf("HARSET") >= 0 || card.indexOf("harset") >= 0;
}

// Bytes that are not UTF-8, read as the default text of files of unknown origin would be.
QString decodeNotUtf8(QByteArrayView bytes) {
    return text::ansiIsUtf8() ? text::decodeCharset(bytes, "windows-1252") : text::fromAnsi(bytes);
}

} // namespace

// --- VCardFileReader ------------------------------------------------------------------------------

bool VCardFileReader::Next(QByteArrayView& card) {
    int depth = 0;
    FCardStart = -1;
    qsizetype start = 0, end = 0;
    while (NextLine(start, end)) {
        QByteArrayView t = text::trimmedControls(QByteArrayView(FBuffer).sliced(start, end - start));
        if (isMarker(t, "BEGIN:VCARD")) {
            if (depth++ == 0) FCardStart = start;
        } else if (depth == 0) {
            if (!t.isEmpty()) ++FSkippedLines;
            continue;
        }
        if (isMarker(t, "END:VCARD") && --depth == 0) {
            card = QByteArrayView(FBuffer).sliced(FCardStart, end - FCardStart);
            ++FCards;
            return true;
        }
    }
    if (depth == 0) return false;
    card = QByteArrayView(FBuffer).sliced(FCardStart); // a last card without END is read all the same
    ++FCards;
    return true;
}

bool VCardFileReader::Fill() {
    if (FEnd) return false;
    QByteArray chunk = FDevice.read(1 << 20);
    const auto* file = qobject_cast<const QFileDevice*>(&FDevice);
    if (chunk.isEmpty() && (file ? file->error() != QFileDevice::NoError : !FDevice.atEnd()))
        throw FileError(u"cannot read the vCard file: %1"_s.arg(FDevice.errorString()));
    if (!FStarted) {
        FStarted = true;
        // A mark may be cut by a tiny first read; read until three bytes or the end are seen.
        while (chunk.size() < 3) {
            QByteArray more = FDevice.read(3 - chunk.size());
            if (more.isEmpty()) break;
            chunk += more;
        }
        FBom = text::detectBom(chunk);
        chunk.remove(0, text::bomLength(FBom));
        if (FBom == text::Bom::Utf16LE || FBom == text::Bom::Utf16BE)
            FDecoder.emplace(text::encodingOfBom(FBom));
    }
    if (chunk.isEmpty()) {
        FEnd = true;
        if (FDecoder) {
            FBuffer += text::toUtf8(FDecoder->finish());
            return true;
        }
        return false;
    }
    if (FDecoder)
        FBuffer += text::toUtf8(FDecoder->decode(chunk));
    else
        FBuffer += chunk;
    return true;
}

bool VCardFileReader::NextLine(qsizetype& start, qsizetype& end) {
    for (;;) {
        const char* base = FBuffer.constData();
        const qsizetype n = FBuffer.size();
        qsizetype i = n;
        if (FScan < n) {
            const void* lf = std::memchr(base + FScan, '\n', std::size_t(n - FScan));
            if (lf) i = static_cast<const char*>(lf) - base;
            // A CR may end the line before the LF (or on its own): look for one only up to there.
            const void* cr = std::memchr(base + FScan, '\r', std::size_t(i - FScan));
            if (cr) i = static_cast<const char*>(cr) - base;
        }
        if (i < n) {
            start = FPos;
            end = i;
            // A CR at the end of the buffer is a line end on its own; a LF that follows it then ends an
            // empty line, which nobody minds.
            FPos = i + 1;
            if (base[i] == '\r' && FPos < n && base[FPos] == '\n') ++FPos;
            FScan = FPos;
            return true;
        }
        FScan = n;
        // Drop what is read and not part of the current card; the part of a line seen so far is not
        // scanned again.
        const qsizetype keep = FCardStart >= 0 ? std::min(FCardStart, FPos) : FPos;
        if (keep > 0) {
            FBuffer.remove(0, keep);
            FPos -= keep;
            FScan -= keep;
            if (FCardStart >= 0) FCardStart -= keep;
        }
        if (!Fill()) {
            if (FPos >= FBuffer.size()) return false;
            start = FPos; // a last line without a line break
            end = FBuffer.size();
            FPos = FScan = end;
            return true;
        }
    }
}

// --- The text of a card ---------------------------------------------------------------------------

QString VCardBytesToText(QByteArrayView card, bool knownUtf8) {
    const bool charsets = namesACharset(card);
    if (!charsets && (knownUtf8 || text::isValidUtf8(card))) return text::fromUtf8(card);

    // Unfolded as the contact's reader unfolds text: blank lines go (but the first line), and a line
    // that starts with a space continues the line before it, without that space.
    QByteArray joined;
    joined.reserve(card.size());
    struct Range {
        qsizetype start, end;
    };
    std::vector<Range> lines;
    const char* p = card.data();
    const qsizetype n = card.size();
    bool first = true;
    for (qsizetype pos = 0; pos < n;) {
        qsizetype stop = pos;
        while (stop < n && p[stop] != '\r' && p[stop] != '\n')
            ++stop;
        const QByteArrayView line = card.sliced(pos, stop - pos);
        pos = stop + 1;
        if (stop < n && p[stop] == '\r' && pos < n && p[pos] == '\n') ++pos;
        if (!first && isBlankBytes(line)) continue;
        if (!first && line.front() == ' ') {
            joined.append(line.sliced(1));
            lines.back().end = joined.size();
            continue;
        }
        if (!lines.empty()) joined.append("\r\n");
        lines.push_back({joined.size(), joined.size() + line.size()});
        joined.append(line);
        first = false;
    }

    std::vector<LineCharset> own(lines.size());
    bool anyOwn = false;
    if (charsets)
        for (std::size_t k = 0; k < lines.size(); ++k) {
            own[k] =
                lineCharset(QByteArrayView(joined).sliced(lines[k].start, lines[k].end - lines[k].start));
            anyOwn = anyOwn || !own[k].charset.isEmpty();
        }
    bool utf8 = knownUtf8;
    if (!utf8) {
        utf8 = true;
        for (std::size_t k = 0; k < lines.size() && utf8; ++k)
            if (own[k].charset.isEmpty())
                utf8 = text::isValidUtf8(
                    QByteArrayView(joined).sliced(lines[k].start, lines[k].end - lines[k].start));
    }
    auto decode = [utf8](QByteArrayView bytes) {
        return utf8 ? text::fromUtf8(bytes) : decodeNotUtf8(bytes);
    };
    if (!anyOwn) return decode(joined);

    QString out;
    out.reserve(joined.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const QByteArrayView line =
            QByteArrayView(joined).sliced(lines[k].start, lines[k].end - lines[k].start);
        if (k) out += u"\r\n"_s;
        if (own[k].charset.isEmpty()) {
            out += decode(line);
            continue;
        }
        out += decode(line.first(own[k].valueStart));
        out += text::decodeCharset(line.sliced(own[k].valueStart), own[k].charset);
    }
    return out;
}

} // namespace mrby
