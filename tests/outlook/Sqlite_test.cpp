// The SQLite layer of the contact store: the rules it keeps for every statement.

#include "Bytes.h"
#include "QtPrinters.h"

#include "outlook/Sqlite.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <type_traits>

namespace mrby::sql {
namespace {

// Only a literal makes SQL text; a pointer or text made at run time does not compile.
static_assert(std::is_constructible_v<Sql, const char (&)[9]>);
static_assert(!std::is_constructible_v<Sql, const char*>);
static_assert(!std::is_constructible_v<Sql, QString>);
static_assert(!std::is_constructible_v<Sql, QByteArray>);

class SqliteLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<Connection>(dir.filePath("t.sqlite"), Connection::Mode::ReadWriteCreate);
        db->exec("CREATE TABLE t(a INTEGER, b TEXT, c BLOB)");
    }
    QTemporaryDir dir;
    std::unique_ptr<Connection> db;
};

TEST_F(SqliteLayer, EveryValueIsBoundInOneCallThatChecksTheCount) {
    const QByteArray bytes("\0\1\2", 3);
    db->query("INSERT INTO t(a, b, c) VALUES(?1, ?2, ?3)", 7, QStringLiteral("x'); DROP TABLE t; --"),
              Blob{bytes})
        ->step();
    {
        auto q = db->query("SELECT a, b, c FROM t WHERE a = ?1", 7);
        ASSERT_TRUE(q->step());
        EXPECT_EQ(q->text(1), "x'); DROP TABLE t; --");
        EXPECT_EQ(q->blob(2), bytes);
    }
    // Too few and too many values are refused before anything runs; the statement stays usable.
    for (int given : {1, 3}) {
        try {
            if (given == 1)
                db->query("INSERT INTO t(a, b) VALUES(?1, ?2)", 1);
            else
                db->query("INSERT INTO t(a, b) VALUES(?1, ?2)", 1, 2, 3);
            ADD_FAILURE() << given << " values were taken";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains("takes 2 values, not " + QString::number(given))) << e.what();
        }
    }
    db->query("INSERT INTO t(a, b) VALUES(?1, ?2)", 1, std::optional<QString>())->step();
    EXPECT_EQ(db->scalar("SELECT count(*) FROM t WHERE b IS NULL"), 1);
}

TEST_F(SqliteLayer, ACachedStatementServesOneQueryAtATime) {
    for (int i = 0; i < 3; ++i)
        db->query("INSERT INTO t(a) VALUES(?1)", i)->step();
    {
        auto outer = db->query("SELECT a FROM t ORDER BY a");
        ASSERT_TRUE(outer->step());
        // The same text again while the first is reading would reset it under its feet.
        EXPECT_THROW(db->query("SELECT a FROM t ORDER BY a"), Error);
        ASSERT_TRUE(outer->step());
        EXPECT_EQ(outer->integer(0), 1);
    }
    auto again = db->query("SELECT a FROM t ORDER BY a"); // free once the first is done
    ASSERT_TRUE(again->step());
    EXPECT_EQ(again->integer(0), 0);
}

TEST_F(SqliteLayer, TransactionsRollBackUnlessCommittedAndAReadCommitReportsFailure) {
    {
        Transaction t(*db);
        db->query("INSERT INTO t(a) VALUES(?1)", 1)->step();
    }
    EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 0);
    EXPECT_FALSE(db->inTransaction());

    {
        ReadTransaction read(*db);
        EXPECT_TRUE(db->inTransaction());
        db->exec("ROLLBACK"); // the transaction is gone before its end: its COMMIT fails
        EXPECT_THROW(read.commit(), Error);
    }
    {
        ReadTransaction read(*db);
        EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 0);
        read.commit();
    }
    EXPECT_FALSE(db->inTransaction());
    {
        ReadTransaction read(*db); // left without commit: rolled back, not left open
    }
    EXPECT_FALSE(db->inTransaction());
}

} // namespace
} // namespace mrby::sql
