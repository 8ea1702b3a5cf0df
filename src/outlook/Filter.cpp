/*
 * Turns a filter text into a tree of And, Or, Not and Compare nodes, then evaluates that tree
 * against one row of values per item. The Lexer cuts the text into tokens, and the Parser descends
 * through them with "or" binding loosest, then "and", then "not" and parentheses, then single
 * comparisons. Each distinct field is stored once in the filter's field list, and a node's field
 * index points into both that list and the row passed to matches. Date values are parsed once,
 * while parsing, into half-open intervals held both as instants and as wall-clock milliseconds, so
 * evaluation only compares integers. modifiedRange reads the same tree to find the span of
 * LastModificationTime outside which no item can match.
 */
#include "outlook/Filter.h"

#include "outlook/ContactStore.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace mrby::filter {

bool Field::isDate() const {
    // Date fields are compared by interval in evaluate, and every other field is compared as text,
    // so this choice decides how a quoted value is read.
    return isInstant() || (kind == Contact && propertyKind(property) == PropertyKind::Date);
}

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

struct Node {
    // And and Or use both children, Not uses only left, and Compare uses none but fills the fields
    // below.
    enum Type { And, Or, Not, Compare } type = Compare;
    std::unique_ptr<Node> left, right; // Not uses left
    // Compare:
    int field = 0;
    Op op = Op::Eq;
    QString text;
    // A date value as the interval [from, to) it covers, once as instants and once as wall-clock time.
    std::int64_t instantFrom = 0, instantTo = 0, wallFrom = 0, wallTo = 0;
};

namespace {

// Only "not" and parentheses add to the depth. A chain of "and"s builds a left spine instead, so
// "a and b and … " with 1000 comparisons is 999 nodes deep, and that depth is bounded by
// kMaxComparisons.
constexpr int kMaxDepth = 100;
// Far beyond any filter a person writes; keeps evaluation and clean-up within a small stack.
constexpr int kMaxComparisons = 1000;

struct Token {
    enum Kind { End, Name, Bracketed, String, Operator, LParen, RParen, And, Or, Not, Bad } kind = End;
    QString text;
    // Set before the token is consumed, from the index after skipped spaces, so an End token sits
    // at the text length plus one.
    int position = 0; // 1-based
};

// Being noreturn lets the lexer and parser go on after a failed check as if it had passed;
// FilterError carries the position separately from the message.
[[noreturn]] void fail(int position, const QString& what) {
    throw FilterError(QStringLiteral("Invalid filter at position %1: %2").arg(position).arg(what), position);
}

class Lexer {
public:
    // m_text refers to the caller's string, which must outlive the lexer; Filter::parse keeps the
    // Parser only for the call.
    explicit Lexer(const QString& text) : m_text(text) {}

    Token next() {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
        Token t;
        t.position = int(m_pos) + 1;
        if (m_pos >= m_text.size()) return t;
        QChar c = m_text[m_pos];
        if (c == QLatin1Char('(')) {
            ++m_pos;
            t.kind = Token::LParen;
            return t;
        }
        if (c == QLatin1Char(')')) {
            ++m_pos;
            t.kind = Token::RParen;
            return t;
        }
        if (c == QLatin1Char('[')) {
            // The name ends at the first "]", so a name cannot contain "]". Its inside is trimmed,
            // and "[ Full Name ]" gives "Full Name". Names with spaces or other signs need
            // brackets, because a bare Name token stops at anything but letters, digits and "_".
            qsizetype end = m_text.indexOf(QLatin1Char(']'), m_pos + 1);
            if (end < 0) fail(t.position, QStringLiteral("the property name has no closing \"]\""));
            t.kind = Token::Bracketed;
            t.text = m_text.mid(m_pos + 1, end - m_pos - 1).trimmed();
            m_pos = end + 1;
            return t;
        }
        // Either quote may open a value, and the other kind is an ordinary character inside it. A
        // doubled quote of the opening kind stands for one, so 'O''Brien' gives O'Brien. An
        // unclosed value is reported at the opening quote.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString value;
            qsizetype i = m_pos + 1;
            for (;;) {
                if (i >= m_text.size())
                    fail(t.position, QStringLiteral("the text value has no closing %1").arg(c));
                if (m_text[i] == c) {
                    if (i + 1 < m_text.size() && m_text[i + 1] == c) { // a doubled quote stands for one
                        value += c;
                        i += 2;
                        continue;
                    }
                    break;
                }
                value += m_text[i++];
            }
            // i is on the closing quote here, so the next token starts after it.
            m_pos = i + 1;
            t.kind = Token::String;
            t.text = value;
            return t;
        }
        if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char('!')) {
            QString op(c);
            ++m_pos;
            if (m_pos < m_text.size()) {
                QChar d = m_text[m_pos];
                // Only "<=", "<>", ">=" and "!=" are two characters. "==" lexes as "=" followed by
                // another "=" operator, which parseComparison then rejects where it expects a
                // quoted value.
                if ((c == QLatin1Char('<') && (d == QLatin1Char('=') || d == QLatin1Char('>'))) ||
                    (c == QLatin1Char('>') && d == QLatin1Char('=')) ||
                    (c == QLatin1Char('!') && d == QLatin1Char('='))) {
                    op += d;
                    ++m_pos;
                }
            }
            if (op == QLatin1String("!"))
                fail(t.position, QStringLiteral("\"!\" is no operator; use \"<>\""));
            t.kind = Token::Operator;
            t.text = op;
            return t;
        }
        // Keywords are matched without regard to case and win over names, so a property spelled
        // like "and", "or" or "not" can only be given in brackets.
        if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype i = m_pos;
            while (i < m_text.size() && (m_text[i].isLetterOrNumber() || m_text[i] == QLatin1Char('_')))
                ++i;
            t.text = m_text.mid(m_pos, i - m_pos);
            m_pos = i;
            if (t.text.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0)
                t.kind = Token::And;
            else if (t.text.compare(QLatin1String("or"), Qt::CaseInsensitive) == 0)
                t.kind = Token::Or;
            else if (t.text.compare(QLatin1String("not"), Qt::CaseInsensitive) == 0)
                t.kind = Token::Not;
            else
                t.kind = Token::Name;
            return t;
        }
        // One unknown character per Bad token; run uses a leading "@" to give a specific message.
        t.kind = Token::Bad;
        t.text = QString(c);
        ++m_pos;
        return t;
    }

private:
    const QString& m_text;
    qsizetype m_pos = 0;
};

// The four built-in names are matched without regard to case. Any other name is resolved by
// propertyFromName, and Field keeps its default kind with the property filled in.
std::optional<Field> fieldFromName(const QString& name) {
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    Field f;
    if (is("LastModificationTime"))
        f.kind = Field::LastModificationTime;
    else if (is("CreationTime"))
        f.kind = Field::CreationTime;
    else if (is("MessageClass"))
        f.kind = Field::MessageClass;
    else if (is("EntryID"))
        f.kind = Field::EntryID;
    else if (auto p = propertyFromName(name))
        f.property = *p;
    else
        return std::nullopt;
    return f;
}

// Names, operators, keywords and Bad characters all take the default branch and are shown in
// double quotes.
QString describe(const Token& t) {
    switch (t.kind) {
    case Token::End:
        return QStringLiteral("the end of the filter");
    case Token::String:
        return QStringLiteral("the text '%1'").arg(t.text);
    case Token::Bracketed:
        return QStringLiteral("[%1]").arg(t.text);
    case Token::LParen:
        return QStringLiteral("\"(\"");
    case Token::RParen:
        return QStringLiteral("\")\"");
    default:
        return QStringLiteral("\"%1\"").arg(t.text);
    }
}

// A date value as the span of time it names, in wall-clock terms, and whether it carried its own zone.
struct DateSpan {
    QDateTime from, to; // Qt::UTC-labelled wall-clock times when zone is empty
    // Set only when the value ended in "Z" or an offset; from and to are then wall times of that
    // zone.
    std::optional<int> offsetSeconds;
};

// Accepts "yyyy-m-d" with an optional "T" or space time (seconds optional) and an optional zone,
// or "m/d/yyyy" with an optional time and AM/PM but no zone. The span's width follows the
// precision given: a bare day covers 24 hours, "14:30" covers [14:30:00, 14:31:00), and "14:30:15"
// covers one second.
std::optional<DateSpan> parseDateValue(const QString& raw) {
    const QString v = raw.trimmed();
    static const QRegularExpression iso(
        QStringLiteral(
            R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*(Z|[+-]\d{2}:?\d{2})?$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression us(
        QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(AM|PM)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    int year, month, day;
    int hour = -1, minute = 0, second = -1;
    std::optional<int> offset;
    if (auto m = iso.match(v); m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
        if (m.capturedLength(4)) {
            hour = m.captured(4).toInt();
            minute = m.captured(5).toInt();
            if (m.capturedLength(6)) second = m.captured(6).toInt();
        }
        if (m.capturedLength(7)) {
            QString z = m.captured(7);
            if (z.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
                offset = 0;
            } else {
                z.remove(QLatin1Char(':'));
                int sign = z.startsWith(QLatin1Char('-')) ? -1 : 1;
                // The colon is removed first, so both offset forms read alike: "+0530" gives
                // 5*3600+30*60 = 19800, and "-08:00" gives -28800.
                offset = sign * (z.mid(1, 2).toInt() * 3600 + z.mid(3, 2).toInt() * 60);
            }
        }
    } else if (auto u = us.match(v); u.hasMatch()) {
        month = u.captured(1).toInt();
        day = u.captured(2).toInt();
        year = u.captured(3).toInt();
        if (u.capturedLength(4)) {
            hour = u.captured(4).toInt();
            minute = u.captured(5).toInt();
            if (u.capturedLength(6)) second = u.captured(6).toInt();
            QString ampm = u.captured(7).toUpper();
            if (!ampm.isEmpty()) {
                // With AM/PM the hour must be 1 to 12: "12 AM" becomes 0, "12 PM" stays 12, and "1
                // PM" becomes 13. Without AM/PM the hour is read as a 24-hour value.
                if (hour < 1 || hour > 12) return std::nullopt;
                if (ampm == QLatin1String("AM") && hour == 12)
                    hour = 0;
                else if (ampm == QLatin1String("PM") && hour < 12)
                    hour += 12;
            }
        }
    } else {
        return std::nullopt;
    }
    // QDate and QTime below reject values the patterns let through, such as month 13, the 30th of
    // February, hour 24 or second 60.
    QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    DateSpan span;
    span.offsetSeconds = offset;
    // An hour of -1 means no time was written, so the span is the whole day.
    if (hour < 0) {
        span.from = QDateTime(date, QTime(0, 0), Qt::UTC);
        span.to = span.from.addDays(1);
        return span;
    }
    QTime time(hour, minute, second < 0 ? 0 : second);
    if (!time.isValid()) return std::nullopt;
    span.from = QDateTime(date, time, Qt::UTC);
    span.to = span.from.addSecs(second < 0 ? 60 : 1);
    return span;
}

// Wall-clock time (labelled UTC) to an instant: in the value's own zone when it gave one, else local.
std::int64_t wallToInstant(const QDateTime& wall, std::optional<int> offset) {
    // The wall time is labelled UTC, so its milliseconds equal the written clock time read as UTC,
    // and subtracting the offset gives the instant: 10:00 at +02:00 becomes 08:00 UTC. Without a
    // zone, the machine's local rules apply, daylight saving included.
    if (offset) return wall.toMSecsSinceEpoch() - std::int64_t(*offset) * 1000;
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime).toMSecsSinceEpoch();
}

// Reads the instant on the local clock and relabels it UTC, which gives milliseconds in the same
// wall-clock scale as zone-less values.
std::int64_t instantToWall(std::int64_t instant) {
    QDateTime local = QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime);
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

class Parser {
public:
    // The parser keeps one token of lookahead in m_token, and the constructor loads the first one.
    explicit Parser(const QString& text) : m_lexer(text) { advance(); }

    Filter run() {
        if (m_token.kind == Token::End) fail(m_token.position, QStringLiteral("the filter is empty"));
        // Only a leading "@" gets this message; elsewhere a Bad token fails as an unexpected
        // token.
        if (m_token.kind == Token::Bad && m_token.text == QLatin1String("@"))
            fail(m_token.position, QStringLiteral("\"@SQL=\" queries are not supported"));
        Filter f;
        f.m_root = parseOr(0);
        if (m_token.kind != Token::End)
            fail(m_token.position,
                 QStringLiteral("expected \"and\", \"or\" or the end, found %1").arg(describe(m_token)));
        f.m_fields = std::move(m_fields);
        return f;
    }

private:
    void advance() { m_token = m_lexer.next(); }

    // Builds left-associative nodes, so "a or b or c" becomes ((a or b) or c). parseAnd does the
    // same one level tighter.
    std::unique_ptr<Node> parseOr(int depth) {
        auto left = parseAnd(depth);
        while (m_token.kind == Token::Or) {
            advance();
            auto n = std::make_unique<Node>();
            n->type = Node::Or;
            n->left = std::move(left);
            n->right = parseAnd(depth);
            left = std::move(n);
        }
        return left;
    }

    std::unique_ptr<Node> parseAnd(int depth) {
        auto left = parseUnary(depth);
        while (m_token.kind == Token::And) {
            advance();
            auto n = std::make_unique<Node>();
            n->type = Node::And;
            n->left = std::move(left);
            n->right = parseUnary(depth);
            left = std::move(n);
        }
        return left;
    }

    std::unique_ptr<Node> parseUnary(int depth) {
        if (depth > kMaxDepth) fail(m_token.position, QStringLiteral("the filter is nested too deeply"));
        if (m_token.kind == Token::Not) {
            advance();
            auto n = std::make_unique<Node>();
            n->type = Node::Not;
            n->left = parseUnary(depth + 1);
            return n;
        }
        if (m_token.kind == Token::LParen) {
            // Kept so that a "(" left open at the end of the text is reported where it opened
            // rather than at the end.
            int open = m_token.position;
            advance();
            auto inner = parseOr(depth + 1);
            if (m_token.kind != Token::RParen)
                fail(m_token.kind == Token::End ? open : m_token.position,
                     m_token.kind == Token::End
                         ? QStringLiteral("this \"(\" is never closed")
                         : QStringLiteral("expected \")\", found %1").arg(describe(m_token)));
            advance();
            return inner;
        }
        return parseComparison();
    }

    std::unique_ptr<Node> parseComparison() {
        if (m_token.kind != Token::Name && m_token.kind != Token::Bracketed)
            fail(m_token.position,
                 QStringLiteral("expected a property name, found %1").arg(describe(m_token)));
        Token nameToken = m_token;
        // Counted before the name is checked, so the limit also holds for filters that would fail
        // later.
        if (++m_comparisons > kMaxComparisons)
            fail(nameToken.position,
                 QStringLiteral("the filter has more than %1 comparisons").arg(kMaxComparisons));
        auto field = fieldFromName(nameToken.text);
        if (!field) fail(nameToken.position, QStringLiteral("unknown property \"%1\"").arg(nameToken.text));
        advance();
        if (m_token.kind != Token::Operator)
            fail(m_token.position, QStringLiteral("expected a comparison (=, <>, <, <=, >, >=), found %1")
                                       .arg(describe(m_token)));
        auto n = std::make_unique<Node>();
        n->type = Node::Compare;
        // op refers to m_token.text, which the advance further down replaces, so the operator must
        // be read before that call.
        const QString& op = m_token.text;
        if (op == QLatin1String("="))
            n->op = Op::Eq;
        else if (op == QLatin1String("<>") || op == QLatin1String("!="))
            n->op = Op::Ne;
        else if (op == QLatin1String("<"))
            n->op = Op::Lt;
        else if (op == QLatin1String("<="))
            n->op = Op::Le;
        else if (op == QLatin1String(">"))
            n->op = Op::Gt;
        else
            n->op = Op::Ge;
        advance();
        // Every value must be quoted, dates included.
        if (m_token.kind != Token::String)
            fail(m_token.position,
                 QStringLiteral("expected a value in quotes, found %1").arg(describe(m_token)));
        n->text = m_token.text;
        // Only date fields get interval bounds; other nodes keep just the text for compareText.
        if (field->isDate()) {
            auto span = parseDateValue(m_token.text);
            if (!span)
                fail(m_token.position,
                     QStringLiteral("'%1' is not a date (write yyyy-mm-dd, optionally with a time)")
                         .arg(m_token.text));
            n->instantFrom = wallToInstant(span->from, span->offsetSeconds);
            n->instantTo = wallToInstant(span->to, span->offsetSeconds);
            if (span->offsetSeconds) { // a moment of its own zone, seen on the local calendar
                n->wallFrom = instantToWall(n->instantFrom);
                n->wallTo = instantToWall(n->instantTo);
            } else {
                // Without a zone, the wall interval is the value as written.
                n->wallFrom = span->from.toMSecsSinceEpoch();
                n->wallTo = span->to.toMSecsSinceEpoch();
            }
        }
        advance();
        n->field = fieldIndex(*field);
        return n;
    }

    // A linear search that adds each distinct field once and returns its index. The row given to
    // matches must hold, at index i, the value of field i of the filter's list.
    int fieldIndex(const Field& f) {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (m_fields[i] == f) return int(i);
        m_fields.push_back(f);
        return int(m_fields.size() - 1);
    }

    Lexer m_lexer;
    Token m_token;
    std::vector<Field> m_fields;
    int m_comparisons = 0;
};

namespace {

// The node's interval is half-open [from, to). "=" matches any moment inside it, "<" matches
// before its start, "<=" before its end, ">" from its end on, and ">=" from its start. So "> day"
// begins at the next midnight.
bool compareDate(const Node& n, std::int64_t value, bool instant) {
    std::int64_t from = instant ? n.instantFrom : n.wallFrom;
    std::int64_t to = instant ? n.instantTo : n.wallTo;
    switch (n.op) {
    case Op::Eq:
        return value >= from && value < to;
    case Op::Ne:
        return value < from || value >= to;
    case Op::Lt:
        return value < from;
    case Op::Le:
        return value < to;
    case Op::Gt:
        return value >= to;
    case Op::Ge:
        return value >= from;
    }
    return false;
}

// Compares without regard to case; a row without the text is compared as an empty string.
bool compareText(const Node& n, const QString& value) {
    int c = value.compare(n.text, Qt::CaseInsensitive);
    switch (n.op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c < 0;
    case Op::Le:
        return c <= 0;
    case Op::Gt:
        return c > 0;
    case Op::Ge:
        return c >= 0;
    }
    return false;
}

// And and Or stop early: the right side is skipped once the left side decides the result.
bool evaluate(const Node& n, const std::vector<Field>& fields, const std::vector<Value>& row) {
    switch (n.type) {
    case Node::And:
        return evaluate(*n.left, fields, row) && evaluate(*n.right, fields, row);
    case Node::Or:
        return evaluate(*n.left, fields, row) || evaluate(*n.right, fields, row);
    case Node::Not:
        return !evaluate(*n.left, fields, row);
    case Node::Compare:
        break;
    }
    const Field& f = fields[std::size_t(n.field)];
    const Value& v = row[std::size_t(n.field)];
    if (f.isDate()) {
        // An item without the date matches only "<>": it is not equal to any day.
        if (!v.ms) return n.op == Op::Ne;
        // Instant fields such as creation and modification times use the instant bounds, and
        // contact dates use the wall-clock bounds.
        return compareDate(n, *v.ms, f.isInstant());
    }
    return compareText(n, v.text);
}

using Range = Filter::Range;

// Returns a range that holds every LastModificationTime the node can match. And intersects its two
// sides, which can leave from at or past to, an empty range. Or takes the smallest range covering
// both sides.
Range modifiedRangeOf(const Node& n, const std::vector<Field>& fields) {
    Range all;
    switch (n.type) {
    case Node::And: {
        Range a = modifiedRangeOf(*n.left, fields), b = modifiedRangeOf(*n.right, fields);
        return {std::max(a.from, b.from), std::min(a.to, b.to)};
    }
    case Node::Or: {
        Range a = modifiedRangeOf(*n.left, fields), b = modifiedRangeOf(*n.right, fields);
        return {std::min(a.from, b.from), std::max(a.to, b.to)};
    }
    // The complement of a range is in general two pieces, so Not, like "<>", cannot narrow the
    // range.
    case Node::Not:
        return all;
    case Node::Compare:
        break;
    }
    // A comparison on any other field says nothing about modification time.
    if (fields[std::size_t(n.field)].kind != Field::LastModificationTime) return all;
    switch (n.op) {
    case Op::Eq:
        return {n.instantFrom, n.instantTo};
    case Op::Lt:
        return {all.from, n.instantFrom};
    case Op::Le:
        return {all.from, n.instantTo};
    case Op::Gt:
        return {n.instantTo, all.to};
    case Op::Ge:
        return {n.instantFrom, all.to};
    case Op::Ne:
        break;
    }
    return all;
}

} // namespace

// Throws FilterError, carrying the 1-based position, for any text the grammar rejects.
Filter Filter::parse(const QString& text) {
    return Parser(text).run();
}

Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;
Filter::~Filter() = default;

bool Filter::matches(const std::vector<Value>& row) const {
    return evaluate(*m_root, m_fields, row);
}

Filter::Range Filter::modifiedRange() const {
    return modifiedRangeOf(*m_root, m_fields);
}

// Brackets around the name are optional here, so "[Full Name]" and "Full Name" give the same
// field. Of the contact properties only FullName can be sorted on, and EntryID is refused.
std::optional<Field> sortField(const QString& name) {
    QString n = name.trimmed();
    if (n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']'))) n = n.mid(1, n.size() - 2).trimmed();
    auto f = fieldFromName(n);
    if (!f) return std::nullopt;
    if (f->kind == Field::Contact && f->property != ContactProperty::FullName) return std::nullopt;
    if (f->kind == Field::EntryID) return std::nullopt;
    return f;
}

} // namespace mrby::filter
