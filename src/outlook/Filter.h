#pragma once

// The filter language of IRDOItems::Restrict. It is parsed into a tree and evaluated in C++; no part
// of a filter text ever becomes SQL.
//
//   filter     := or
//   or         := and { OR and }
//   and        := unary { AND unary }
//   unary      := NOT unary | "(" or ")" | comparison
//   comparison := property operator value
//   property   := Name | "[" Name "]"            (a contact property, LastModificationTime,
//                                                  CreationTime, MessageClass or EntryID)
//   operator   := "=" | "<>" | "!=" | "<" | "<=" | ">" | ">="
//   value      := 'text' | "text"                 (a quote inside is doubled)
//
// Keywords and property names are case-insensitive; text compares without regard to case. A date
// value is "yyyy-MM-dd", optionally with " hh:mm[:ss]" or "Thh:mm[:ss]" and a zone ("Z", "+02:00"),
// or "M/d/yyyy" with an optional "h:mm[:ss] [AM|PM]". A value covers the whole unit it names: a day
// covers that day, so "<= '2024-05-03'" takes in 2024-05-03 15:00. Without a zone the value is local
// time, as the date pickers that build these filters show it.

#include "outlook/ContactFields.h"

#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace mrby::filter {

struct Field {
    enum Kind { Contact, LastModificationTime, CreationTime, MessageClass, EntryID } kind = Contact;
    ContactProperty property = ContactProperty::FullName; // for Contact
    bool isDate() const;
    // Instants (UTC) rather than days on the calendar.
    bool isInstant() const { return kind == LastModificationTime || kind == CreationTime; }
    bool operator==(const Field& o) const {
        return kind == o.kind && (kind != Contact || property == o.property);
    }
};

// One item's values for the fields a filter names (same order as Filter::fields()).
struct Value {
    QString text;
    // For date fields: milliseconds since 1970 (UTC for instants, wall-clock read as UTC for days);
    // std::nullopt when the item has no such date.
    std::optional<std::int64_t> ms;
};

struct Node;

class Filter {
public:
    // Throws mrby::FilterError with the 1-based position of the fault.
    static Filter parse(const QString& text);

    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;
    ~Filter();

    const std::vector<Field>& fields() const { return m_fields; }
    bool matches(const std::vector<Value>& row) const;

    // Milliseconds [from, to) outside which LastModificationTime cannot match; lets the store scan
    // its index instead of every item.
    struct Range {
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        std::int64_t to = std::numeric_limits<std::int64_t>::max();
    };
    Range modifiedRange() const;

private:
    Filter() = default;
    std::unique_ptr<Node> m_root;
    std::vector<Field> m_fields;
    friend class Parser;
};

// Sort keys of IRDOItems::Sort, with or without brackets; std::nullopt for another name.
std::optional<Field> sortField(const QString& name);

} // namespace mrby::filter
