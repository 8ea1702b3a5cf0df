/*
 * Helpers shared by the vCard tests: Card builds text from UTF-8 lines, Parsed fills a new contact
 * through SetvCard, Lines splits written text at CR LF, and FirstDifference compares two texts
 * line by line through Lines to name the first mismatch.
 */
#pragma once

#include "QtPrinters.h"

#include "carddav/vcard/Contact.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

namespace vcardtest {

// The lines (UTF-8 literals) each followed by CR LF.
inline QString Card(std::initializer_list<const char*> lines) {
    QString out;
    for (const char* l : lines)
        out += QString::fromUtf8(l) + QStringLiteral("\r\n");
    return out;
}

inline std::unique_ptr<mrby::TCDContact> Parsed(const QString& text) {
    auto c = std::make_unique<mrby::TCDContact>();
    c->SetvCard(text);
    return c;
}

inline QStringList Lines(const QString& text) {
    QStringList l = text.split(QStringLiteral("\r\n"));
    // Drops the one empty piece a final CR LF leaves, so "A\r\nB\r\n" gives {"A", "B"}.
    if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
    return l;
}

// Empty when both texts are equal; otherwise names the first line that differs.
inline std::string FirstDifference(const QString& expected, const QString& actual) {
    if (expected == actual) return {};
    const QStringList e = Lines(expected), a = Lines(actual);
    for (qsizetype i = 0; i < std::max(e.size(), a.size()); ++i) {
        const QString el = i < e.size() ? e[i] : QStringLiteral("<none>");
        const QString al = i < a.size() ? a[i] : QStringLiteral("<none>");
        if (el != al)
            return "line " + std::to_string(i + 1) + ":\n  expected: " + el.toStdString() +
                   "\n  actual:   " + al.toStdString();
    }
    // Reached when the line lists match but the texts do not, as with "A\r\n" and "A".
    return "the texts differ only in their line breaks";
}

} // namespace vcardtest
