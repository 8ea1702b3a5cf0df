#pragma once

// Thin RAII layer over the SQLite C API: a connection that caches its prepared statements, statements
// that reset themselves after each use, and transactions that roll back unless committed.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace mrby::sql {

class Connection;

// A prepared statement owned by its connection's cache. Bind, step, read; the Query guard below resets
// it and clears its bindings when the caller is done, so the next user starts clean.
class Statement {
public:
    Statement(Connection& db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind(int index, const QString& text);
    void bindBlob(int index, const QByteArray& bytes);
    // Bytes that are UTF-8 text already (JSON), bound as text so SQL text functions accept them.
    void bindUtf8(int index, const QByteArray& utf8);
    void bindNull(int index);

    // True while there is a row to read; false when done. Errors throw.
    bool step();
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    Connection& m_db;
    sqlite3_stmt* m_stmt;
};

// Borrowed use of a cached statement; resets it on leaving scope, whatever happened.
class Query {
public:
    explicit Query(Statement& stmt) : m_stmt(&stmt) {}
    ~Query() { m_stmt->reset(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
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

    // Statements are prepared once per SQL text and kept for the life of the connection. The SQL is
    // always a literal of this program; outside values go in through bind().
    Query query(const char* sql);
    void exec(const char* sql);
    // A single integer result, e.g. a PRAGMA.
    std::int64_t scalar(const char* sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

    [[noreturn]] void fail(int code, const QString& what) const;

private:
    QString m_path;
    sqlite3* m_db = nullptr;
    std::unordered_map<const char*, std::unique_ptr<Statement>> m_cache;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless commit() ran. Immediate so that
// two writers wait for each other at the start (busy timeout) instead of failing at their first write.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& m_db;
    bool m_done = false;
};

} // namespace mrby::sql
