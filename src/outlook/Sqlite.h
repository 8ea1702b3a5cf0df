#pragma once

// Thin RAII layer over the SQLite C API: a connection that caches its prepared statements, statements
// that reset themselves after each use, and transactions that roll back unless committed.
//
// SQL text is always a literal of this program (sql::Sql accepts nothing else); every outside value
// goes in through the one bind call of a query, which checks that it gets exactly as many values as
// the statement has parameters.

#include "platform/Errors.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace mrby::sql {

class Connection;

// The text of an SQL statement of this program. Only a constant (a string literal) makes one: the
// constructor is evaluated while compiling and reads the text, which it cannot do for text made at run
// time, so nothing from outside can ever become SQL.
class Sql {
public:
    template <std::size_t N> consteval Sql(const char (&text)[N]) : m_text(text) {
        if (N < 2 || text[N - 1] != '\0') throw "SQL text must be a non-empty string literal";
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (text[i] == '\0') throw "SQL text must not hold a NUL character";
    }
    const char* text() const { return m_text; }

private:
    const char* m_text;
};

// Values of a parameter beside the plain ones (integers, reals, QString text, std::nullopt for NULL).
struct Blob {
    const QByteArray& bytes;
};
// Bytes that are UTF-8 text already (JSON), bound as text so SQL text functions accept them.
struct Utf8 {
    const QByteArray& bytes;
};

// A prepared statement owned by its connection's cache. Bind, step, read; the Query guard below resets
// it and clears its bindings when the caller is done, so the next user starts clean.
class Statement {
public:
    Statement(Connection& db, sqlite3_stmt* stmt, const char* sql) : m_db(db), m_stmt(stmt), m_sql(sql) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds every parameter at once, ?1 to the first value and so on; a statement that has a different
    // number of parameters is a fault of the program and throws.
    template <typename... Values> void bind(const Values&... values) {
        checkCount(int(sizeof...(Values)));
        int index = 0;
        (bindOne(++index, values), ...);
    }

    // True while there is a row to read; false when done. Errors throw.
    bool step();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    friend class Connection;
    friend class Query;

    void checkCount(int given) const;
    void bindOne(int index, std::int64_t value);
    void bindOne(int index, int value) { bindOne(index, std::int64_t(value)); }
    void bindOne(int index, double value);
    void bindOne(int index, const QString& text);
    void bindOne(int index, const Blob& blob);
    void bindOne(int index, const Utf8& utf8);
    void bindOne(int index, std::nullopt_t);
    template <typename T> void bindOne(int index, const std::optional<T>& value) {
        if (value)
            bindOne(index, *value);
        else
            bindOne(index, std::nullopt);
    }
    void reset();

    Connection& m_db;
    sqlite3_stmt* m_stmt;
    const char* m_sql;
    // A statement serves one Query at a time: a second one would reset the first one's rows.
    bool m_inUse = false;
};

// Borrowed use of a cached statement; resets it on leaving scope, whatever happened.
class Query {
public:
    explicit Query(Statement& stmt) : m_stmt(&stmt) {}
    Query(Query&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    ~Query() {
        if (m_stmt) m_stmt->reset();
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& operator=(Query&&) = delete;
    Statement* operator->() const { return m_stmt; }
    Statement& operator*() const { return *m_stmt; }

private:
    Statement* m_stmt;
};

class Connection {
public:
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };
    Connection(const QString& path, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Statements are prepared once per SQL text and kept for the life of the connection. Using one
    // while an earlier Query of it is still alive is a fault of the program and throws.
    Query query(Sql sql);
    template <typename... Values> Query query(Sql sql, const Values&... values) {
        Query q = query(sql);
        q->bind(values...);
        return q;
    }
    // Runs statements without parameters or results (the schema, most PRAGMAs).
    void exec(Sql sql);
    // A single integer result, e.g. a PRAGMA; 0 when there is no row.
    template <typename... Values> std::int64_t scalar(Sql sql, const Values&... values) {
        Query q = query(sql, values...);
        return q->step() ? q->integer(0) : 0;
    }
    // A single text result; empty when there is no row.
    QString text(Sql sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    // The extended result code of the last failed call.
    int extendedErrorCode() const;
    const QString& path() const { return m_path; }

    [[noreturn]] void fail(int code, const QString& what) const;

private:
    friend class Transaction;
    friend class ReadTransaction;
    void rollback() noexcept;

    QString m_path;
    sqlite3* m_db = nullptr;
    std::unordered_map<const char*, std::unique_ptr<Statement>> m_cache;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless commit() ran. Immediate so that
// two writers wait for each other at the start (busy timeout) instead of failing at their first write.
// Inside a transaction that is already open (a batch of many changes) it is a savepoint instead: its
// commit keeps its changes in the outer transaction, its rollback undoes only them.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& m_db;
    bool m_nested;
    bool m_done = false;
};

// A read that spans several statements sees one state of the database. Within a transaction that is
// already open it does nothing. commit() ends it and reports a failure like any other statement; left
// without commit() (an error on the way) it rolls back.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    void commit();

private:
    Connection& m_db;
    bool m_own;
    bool m_done = false;
};

} // namespace mrby::sql
