#pragma once

#include "carddav/vcard/VCardTypes.h"

#include <QString>
#include <QStringView>

namespace mrby {

// One property line of a vCard: [prefix "."] name [";" parameters] ":" values.
//
// Reading a line never fails: a malformed line gives a field without name, parameters or values.
// Parameters are kept as "NAME=value" entries with upper-case names; two parameters of the same name
// are merged into one with the values joined by ",". Values are the components between ";" (a
// semicolon escaped with a backslash stays inside its component, escape included). A field read with
// the parameter ENCODING=QUOTED-PRINTABLE holds its decoded values, has QuotedPrintable set and is
// written quoted-printable again.
class TVCardField {
public:
    TVCardField() = default;
    // The field of one unfolded line of text.
    explicit TVCardField(QStringView line) { SetvText(line); }

    TVCStringList Attributes;
    TVCStringList Values;
    QString FieldName;
    bool QuotedPrintable = false;
    QString FieldPrefix;

    // The line of text, unfolded and without line break.
    QString vText() const;
    // Appends the line of text to out (the same text as vText()).
    void AppendText(QString& out) const;
    // Replaces everything by what one unfolded line of text holds.
    void SetvText(QStringView line);

    // Replaces the values by the components of text between unescaped ";".
    void SetValueText(QStringView text);
    // Replaces the values by one component per line of text.
    void SetValueLines(QStringView text);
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

} // namespace mrby
