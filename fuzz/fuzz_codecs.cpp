// Fuzzes the readers of outside input among the vCard codecs. The first byte picks the reader; the
// rest is its input. Besides crashes and sanitizer reports, a broken round trip aborts.

#include "carddav/vcard/Codecs.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QBuffer>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_codecs: %s\n", what);
        std::abort();
    }
}

void quotedPrintable(const QByteArray& in) {
    const QByteArray decoded = DecodeQuotedPrintable(in);
    check(decoded.size() <= in.size(), "decoding made the data longer");
    // Whatever was decoded encodes and decodes back, unless blanks or control bytes stand at its
    // ends (the decoder trims those by design).
    if (!decoded.isEmpty() && quint8(decoded.front()) > 32 && quint8(decoded.back()) > 32)
        check(DecodeQuotedPrintable(EncodeQuotedPrintable(decoded)) == decoded,
              "quoted-printable round trip");
}

void base64(const QByteArray& in) {
    const QByteArray decoded = Base64Decode(in);
    QByteArray streamed;
    QBuffer sink(&streamed);
    sink.open(QIODevice::WriteOnly);
    Base64ToStream(in, sink);
    check(streamed == decoded, "stream and plain decoding differ");
    check(Base64Decode(Base64Encode(in)) == in, "Base64 round trip");
    QBuffer source(&streamed);
    source.open(QIODevice::ReadOnly);
    check(Base64FromStream(source) == Base64Encode(decoded), "stream and plain encoding differ");
}

void checkDate(TDateTime value) {
    if (value == 0) return;
    const TDateTime again = ParseVCardDate(FormatVCardDate(value, false));
    check(std::fabs(again - value) < 1e-6, "a date read does not come back after writing");
}

void vcardDate(const QString& text) {
    checkDate(ParseVCardDate(text));
}

void internetDate(const QString& text) {
    QString consumed = text;
    TDateTime strict = 0;
    try {
        ParseInternetDateStrict(consumed, strict);
    } catch (const ConversionError&) {
    }
    checkDate(ParseInternetDate(text));
}

void escaping(const QString& text) {
    if (text.contains(QStringLiteral("<$backslash$>")))
        return; // that marker stands for a backslash by design
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(u'\r', u'\n');
    normalised.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    check(UnescapeVCardText(EscapeVCardText(text)) == normalised, "escaping round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    try {
        switch (data[0] % 5) {
        case 0:
            quotedPrintable(bytes);
            break;
        case 1:
            base64(bytes);
            break;
        case 2:
            vcardDate(text::fromUtf8(bytes));
            break;
        case 3:
            internetDate(text::fromUtf8(bytes));
            break;
        default:
            escaping(text::fromUtf8(bytes));
            break;
        }
    } catch (const Error&) {
        // a clear error for bad input is the expected outcome
    }
    return 0;
}
