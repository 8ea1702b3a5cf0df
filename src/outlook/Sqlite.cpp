/*
 * Implements the thin SQLite layer: Connection opens the file with extended result codes and a
 * busy timeout, prepares each SQL literal once and keeps its Statement in a cache keyed by the
 * literal's address. query() hands out a Query that marks the statement in use; the Query's
 * destructor calls reset(), which clears bindings and frees the statement for the next caller.
 * Failures from binding, stepping or preparing all go through Connection::fail, which gives busy,
 * locked and damaged files their own messages. Transaction and ReadTransaction send BEGIN, COMMIT,
 * SAVEPOINT or RELEASE through the same cached statements and choose nesting from SQLite's
 * autocommit flag.
 */
#include "outlook/Sqlite.h"

#include "platform/TextCodec.h"

#include <QDir>
#include <sqlite3.h>

namespace mrby::sql {

namespace {

// A second process that holds the write lock makes us wait this long before giving up.
constexpr int kBusyTimeoutMs = 10000;

} // namespace

// Runs from the connection's destructor, which clears the cache before closing so that no
// statement outlives its handle.
Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

// Called by bind() with the number of values passed; for example a statement with ?1 and ?2 given
// three values throws before anything is bound.
void Statement::checkCount(int given) const {
    const int wanted = sqlite3_bind_parameter_count(m_stmt);
    if (given != wanted)
        throw Error(QStringLiteral("Contact store \"%1\": the statement \"%2\" takes %3 values, not %4.")
                        .arg(m_db.path(), QString::fromUtf8(m_sql))
                        .arg(wanted)
                        .arg(given));
}

void Statement::bindOne(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

void Statement::bindOne(int index, double value) {
    int rc = sqlite3_bind_double(m_stmt, index, value);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8 is a local that
// dies when this returns.
void Statement::bindOne(int index, const QString& text) {
    // SQLite stores text as UTF-8; the conversion is the codec module's.
    QByteArray utf8 = text::toUtf8(text);
    int rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

// The Blob and Utf8 overloads also copy (SQLITE_TRANSIENT), so the referenced QByteArray need not
// outlive the call.
void Statement::bindOne(int index, const Blob& blob) {
    int rc =
        sqlite3_bind_blob(m_stmt, index, blob.bytes.constData(), int(blob.bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

void Statement::bindOne(int index, const Utf8& utf8) {
    int rc =
        sqlite3_bind_text(m_stmt, index, utf8.bytes.constData(), int(utf8.bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

void Statement::bindOne(int index, std::nullopt_t) {
    int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) m_db.fail(rc, QStringLiteral("bind"));
}

// fail() is [[noreturn]], so every path either returns a row flag or throws; SQLITE_DONE is the
// only non-error end.
bool Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    m_db.fail(rc, QStringLiteral("query"));
}

// Both calls are needed: sqlite3_reset alone keeps the old bound values, which the next user of
// this cached statement would inherit. Clearing m_inUse lets Connection::query hand the statement
// out again.
void Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_inUse = false;
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

// The text pointer is fetched before the byte count, the order SQLite requires so that the count
// refers to the converted text. A NULL column gives a null pointer and an empty QString.
QString Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    int n = sqlite3_column_bytes(m_stmt, column);
    if (!p) return {};
    QString out = text::fromUtf8(QByteArrayView(p, n));
    // The decoder takes a leading U+FEFF for a byte-order mark; in a stored value it is a character.
    if (n >= 3 && QByteArrayView(p, 3) == QByteArrayView("\xEF\xBB\xBF", 3)) out.prepend(QChar(0xFEFF));
    return out;
}

QByteArray Statement::blob(int column) const {
    auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArray(p, n) : QByteArray();
}

// NOMUTEX drops SQLite's per-connection lock, so one Connection must not be used from two threads
// at once.
Connection::Connection(const QString& path, Mode mode) : m_path(path) {
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    QByteArray name = text::toUtf8(QDir::toNativeSeparators(path));
    int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // When sqlite3_open_v2 cannot even allocate a handle, m_db stays null and there is no
        // error message to read. Closing a null handle is harmless, so the same two steps serve
        // both cases.
        QString detail = m_db ? text::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw FileError(QStringLiteral("Cannot open the contact store \"%1\": %2").arg(path, detail));
    }
    // With extended codes on, fail() masks codes with 0xff to recover the primary code; for
    // example SQLITE_BUSY_SNAPSHOT (517) & 0xff gives SQLITE_BUSY (5).
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

Connection::~Connection() {
    m_cache.clear(); // statements first: sqlite3_close refuses a connection with live statements
    sqlite3_close(m_db);
}

// The cache key is the literal's address, not its text: each literal prepares once, while two
// separate literals with equal text may each get their own statement. A failed prepare throws
// before anything is cached.
Query Connection::query(Sql sql) {
    auto it = m_cache.find(sql.text());
    if (it == m_cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql.text(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) fail(rc, QStringLiteral("prepare"));
        it = m_cache.emplace(sql.text(), std::make_unique<Statement>(*this, stmt, sql.text())).first;
    }
    Statement& stmt = *it->second;
    // A second live Query on the same statement would reset the first one's rows when either ends,
    // so this refuses it.
    if (stmt.m_inUse)
        throw Error(QStringLiteral("Contact store \"%1\": the statement \"%2\" is used again while in use.")
                        .arg(m_path, QString::fromUtf8(sql.text())));
    stmt.m_inUse = true;
    return Query(stmt);
}

// sqlite3_exec runs every statement in the text in turn, which is how a multi-statement schema is
// applied in one call. Its error message is allocated by SQLite and must be released with
// sqlite3_free.
void Connection::exec(Sql sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql.text(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        QString detail = message ? text::fromUtf8(message) : QString();
        sqlite3_free(message);
        throw Error(QStringLiteral("Contact store \"%1\": %2").arg(m_path, detail));
    }
}

// The Query resets the statement when this returns, so later rows of the result are never read.
QString Connection::text(Sql sql) {
    Query q = query(sql);
    return q->step() ? q->text(0) : QString();
}

std::int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const {
    return sqlite3_changes(m_db);
}

bool Connection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

int Connection::extendedErrorCode() const {
    return sqlite3_extended_errcode(m_db);
}

// Busy and locked mean another connection holds the file past the busy timeout; NOTADB and CORRUPT
// mean the file itself is unusable. Any other code gets the generic message naming the step in
// what.
void Connection::fail(int code, const QString& what) const {
    QString detail = text::fromUtf8(sqlite3_errmsg(m_db));
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        throw Error(QStringLiteral("The contact store \"%1\" is in use by another program (%2).")
                        .arg(m_path, detail));
    if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT)
        throw Error(QStringLiteral("The contact store \"%1\" is damaged (%2).").arg(m_path, detail));
    throw Error(QStringLiteral("Contact store \"%1\": %2 failed: %3").arg(m_path, what, detail));
}

void Connection::rollback() noexcept {
    // Nothing to report: the work is being given up already, and a failed rollback leaves the
    // transaction to SQLite, which rolls it back when the connection closes.
    if (inTransaction()) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// m_nested is read before anything is sent: if a transaction is already open, a second BEGIN would
// fail, so a savepoint is opened instead. BEGIN IMMEDIATE can throw busy once the busy timeout
// runs out.
Transaction::Transaction(Connection& db) : m_db(db), m_nested(db.inTransaction()) {
    Query q = m_db.query(m_nested ? Sql("SAVEPOINT change") : Sql("BEGIN IMMEDIATE"));
    q->step();
}

// A commit that threw leaves m_done false, so a failed COMMIT still ends here in a rollback.
Transaction::~Transaction() {
    if (m_done) return;
    if (!m_nested) {
        m_db.rollback();
        return;
    }
    // Only this change is undone; the outer transaction goes on with what it held before.
    sqlite3_exec(m_db.m_db, "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr);
}

// m_done is set only after the step succeeded; a throwing COMMIT or RELEASE leaves the destructor
// to undo the work.
void Transaction::commit() {
    Query q = m_db.query(m_nested ? Sql("RELEASE change") : Sql("COMMIT"));
    q->step();
    m_done = true;
}

// m_own is false inside an open transaction, and then neither BEGIN nor COMMIT is sent, so the
// outer transaction's snapshot is used.
ReadTransaction::ReadTransaction(Connection& db) : m_db(db), m_own(!db.inTransaction()) {
    if (m_own) {
        Query q = m_db.query("BEGIN");
        q->step();
    }
}

// Rolling back a read-only transaction loses nothing; it only releases the snapshot.
ReadTransaction::~ReadTransaction() {
    if (m_own && !m_done) m_db.rollback();
}

void ReadTransaction::commit() {
    if (m_own) {
        Query q = m_db.query("COMMIT");
        q->step();
    }
    m_done = true;
}

} // namespace mrby::sql
