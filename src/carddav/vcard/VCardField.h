#pragma once

#include "carddav/vcard/VCardTypes.h"

#include <QString>
#include <QStringView>

namespace mrby {

// One property line of a vCard: [prefix "."] name [";" parameters] ":" values.
//
// Reading a line never fails: a malformed line gives a field without name, parameters or values.
// Parameters are kept as "NAME=value" entries with upper-case names; two parameters of the same name
// are merged into one with the values joined by ",". A bare word of vCard 2.1 is a TYPE (TEL;WORK), or
// an ENCODING where it names one (QUOTED-PRINTABLE, BASE64, B, 8BIT, 7BIT). Values are the components
// between ";" (a semicolon escaped with a backslash stays inside its component, escape included). A
// field read quoted-printable holds its decoded values (decoded by its CHARSET, else UTF-8 when they
// are, else the default text), has QuotedPrintable set and is written quoted-printable again, as
// UTF-8. CHARSET is dropped when read: the values are text by then.
class TVCardField {
public:
    TVCardField() = default;
    // The field of one unfolded line of text.
    explicit TVCardField(QStringView line) { SetvText(line); }

    TVCStringList Attributes;
    TVCStringList Values;
    QString FieldName;
    QString FieldPrefix;
    bool QuotedPrintable = false; // beside FKnownName: a card holds many fields, each 8 bytes smaller

    // The line of text, unfolded and without line break.
    QString vText() const;
    // Appends the line of text to out (the same text as vText()).
    void AppendText(QString& out) const;
    // Replaces everything by what one unfolded line of text holds.
    void SetvText(QStringView line);
    // The same, taking the text over: a long single value then keeps the text's memory instead of
    // being copied out of it.
    void SetvText(QString&& line);

    // Replaces the values by the components of text between unescaped ";".
    void SetValueText(QStringView text);
    // The same; a text without a separator is shared, not copied.
    void SetValueText(const QString& text);
    // Replaces the values by one component per line of text.
    void SetValueLines(QStringView text);

private:
    friend class TCDContact;
    void Read(QStringView line, QString* owner);
    void AppendLine(QString& out) const;
    int FKnownName = -1; // what the last reading made of FieldName (see detail::KnownNameIndex)

public:
    // The value of the parameter name (without regard to case), or empty text.
    QString Attribute(QStringView name) const { return Attributes.Values(name); }
    // Gives the parameter name the value, keeping its place, or appends it.
    void SetAttribute(QStringView name, QStringView value) { Attributes.SetValues(name, value); }
    // The values joined by ";".
    QString JoinedValues() const { return Values.DelimitedText(); }
};

// Splits text at every ";" that is not escaped by a backslash; the escapes stay in the pieces. Empty
// text gives no pieces.
void SplitVCardValues(QStringView text, TVCStringList& out);

// Cuts a parameter value into its elements at "," and at blanks; a double-quoted part is one element
// (without its quotes; "" inside quotes stands for one quote).
QList<QString> SplitParameterElements(QStringView value);

// The same, handing each element to fn(QStringView) without making a list.
template <class Fn> void ForEachParameterElement(QStringView v, Fn&& fn) {
    auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    const qsizetype n = v.size();
    qsizetype i = 0;
    while (i < n && blank(v[i]))
        ++i;
    while (i < n) {
        if (v[i] == u'"') {
            const qsizetype start = ++i;
            bool doubled = false;
            while (i < n) {
                if (v[i] == u'"') {
                    if (i + 1 < n && v[i + 1] == u'"') {
                        doubled = true;
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            QStringView inner = v.sliced(start, i - start);
            if (i < n) ++i; // the closing quote
            if (doubled) {
                QString unquoted = inner.toString();
                unquoted.replace(QStringLiteral("\"\""), QStringLiteral("\""));
                fn(QStringView(unquoted));
            } else {
                fn(inner);
            }
        } else {
            const qsizetype start = i;
            while (i < n && !blank(v[i]) && v[i] != u',')
                ++i;
            fn(v.sliced(start, i - start));
        }
        while (i < n && blank(v[i]))
            ++i;
        if (i < n && v[i] == u',') {
            if (i + 1 == n) fn(QStringView());
            ++i;
            while (i < n && blank(v[i]))
                ++i;
        }
    }
}

namespace detail {
// The index of a property name the reader knows in VCardKnownNames, or -1; name must be upper case.
int KnownNameIndex(QStringView name);
// BEGIN, END, then the properties of the model in a fixed order (see KnownNameIndex).
extern const QString VCardKnownNames[];
} // namespace detail

} // namespace mrby
