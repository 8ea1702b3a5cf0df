#pragma once

// Every conversion between bytes and text in the program goes through this module.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>

namespace mrby::text {

enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };
enum class Bom { None, Utf8, Utf16LE, Utf16BE };

// --- The ANSI code page -------------------------------------------------------------------------
// On POSIX it is the character set of the locale (LC_ALL, LC_CTYPE, LANG); the C and POSIX locales
// count as UTF-8. Tests and callers may put another in its place ("windows-1252", "windows-1257", ...);
// an empty name goes back to the system's.
QByteArray ansiCodePage();
void setAnsiCodePage(QByteArrayView name);
bool ansiIsUtf8();

QString fromAnsi(QByteArrayView bytes);
// Characters the code page cannot hold become "?".
QByteArray toAnsi(QStringView text);

// --- Unicode forms ------------------------------------------------------------------------------
QString fromUtf8(QByteArrayView bytes);
QByteArray toUtf8(QStringView text);
// The same in a buffer of exactly its size (toUtf8 first takes room for three bytes a character, which
// holders of many texts do not want to keep or give back piecemeal). A lone surrogate becomes the
// three bytes of its code unit, which UTF-8 readers take as a replacement character.
QByteArray toUtf8Exact(QStringView text);
bool isValidUtf8(QByteArrayView bytes);
QString fromUtf16(QByteArrayView bytes, bool bigEndian);
QByteArray toUtf16(QStringView text, bool bigEndian);

QString decode(QByteArrayView bytes, Encoding encoding);
QByteArray encode(QStringView text, Encoding encoding);

// --- Named character sets (CHARSET parameters, HTTP headers) ------------------------------------
// Names are compared without regard to case; "utf8", "cp1252", "latin1" and the like are understood.
bool isKnownCharset(QByteArrayView name);
// Throws ConversionError for a name that no converter knows.
QString decodeCharset(QByteArrayView bytes, QByteArrayView name);
QByteArray encodeCharset(QStringView text, QByteArrayView name);

// --- Byte-order marks ---------------------------------------------------------------------------
Bom detectBom(QByteArrayView head);
int bomLength(Bom bom);
QByteArray bomBytes(Bom bom);
Encoding encodingOfBom(Bom bom); // Bom::None gives Encoding::Ansi

// The reading of "Default" for files of unknown origin: the ANSI code page, except that when the
// ANSI code page is UTF-8 and the bytes are not valid UTF-8 they are read as windows-1252, so no
// character is lost to a replacement character.
QString decodeDefault(QByteArrayView bytes);

// Without the control characters and spaces (code 0 to 32) at either end, as the vCard readers trim
// (Qt's trimmed() takes other white space and leaves the other control characters).
QStringView trimmedControls(QStringView text);
QByteArrayView trimmedControls(QByteArrayView bytes);

// Decodes a stream chunk by chunk; a character cut between two chunks is completed by the next one.
class Decoder {
public:
    explicit Decoder(Encoding encoding);
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();
    QString decode(QByteArrayView chunk);
    void decodeAppend(QByteArrayView chunk, QString& out);
    // What is left of an incomplete character at the end of the stream.
    QString finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace mrby::text
