#pragma once

// Line-level vCard reading and writing for the store's import and save-as. It reads what other
// programs write (2.1 with bare types, quoted-printable and CHARSET parameters, 3.0, 4.0), and writes
// vCard 3.0. Mapping the lines to contact properties is ContactVCard's business.
//
// This is one of two vCard readers, on purpose. This one (with ContactVCard) turns the files users
// bring, in whatever dialect their program wrote, into store properties. carddav/vcard holds the
// contact model that the CardDAV client and the cloud transfers speak: it reads what a server sends and
// writes it back without loss. Both share the codecs. A fault in how a file becomes a stored contact is
// mended here; a fault in what goes to or comes from a server, in carddav/vcard.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mrby::vcf {

struct Param {
    QString name;       // upper case
    QStringList values; // unquoted; TYPE values upper case
};

struct Line {
    QString group; // as written, e.g. "item1"
    QString name;  // upper case
    QList<Param> params;
    // The value as text, decoded from quoted-printable and its character set, still with the vCard
    // backslash escapes of its version.
    QString value;
    // Set for a Base64 value (ENCODING=b, ENCODING=BASE64): the decoded bytes; value stays empty.
    bool binary = false;
    QByteArray data;
    int lineNumber = 0; // of the first physical line, 1-based

    bool hasParam(const QString& name) const;
    QString param(const QString& name) const; // first value, or empty
    // TYPE values, including 2.1 bare words, in upper case.
    QStringList types() const;
    bool hasType(const QString& type) const;
};

struct Card {
    QString version;   // "2.1", "3.0", "4.0" as given; empty if missing
    QList<Line> lines; // without BEGIN, END and nested cards
    // Lines that were no property, each named with its number; the rest of the card was read.
    QStringList skipped;
};

// Reads the vCard of the bytes. Throws Error for text that is no vCard, for a card without END and for
// bytes that hold more than one card; a line that is no property is skipped and noted in skipped.
Card readCard(QByteArray bytes);

// Backslash escapes. Version 2.1 only knows "\;"; later versions also \\ \n \, .
QString unescapeValue(QString raw, const QString& version);
// Splits a structured value (N, ADR, ORG) at semicolons that are not escaped; parts stay escaped.
QStringList splitStructured(const QString& raw);
// Splits a list value (CATEGORIES, NICKNAME) at commas that are not escaped; parts stay escaped.
QStringList splitList(const QString& raw);
// Escapes for a 3.0 text value or a part of a structured one.
QString escapeValue(const QString& text);

// Writes one 3.0 content line: folds at 75 octets without splitting a character, ends with CR LF.
void appendLine(QByteArray& out, const QString& unfoldedLine);
// "NAME;PARAM=a,b:value" for a line read from another file, in 3.0 form (no CHARSET, no
// quoted-printable, Base64 as ENCODING=b).
QString toV30Text(const Line& line, const QString& version);

} // namespace mrby::vcf
