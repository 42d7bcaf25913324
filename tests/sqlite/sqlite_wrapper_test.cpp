/*
 * Exercises the connection wrapper from end to end: binding and reading values, error texts,
 * transactions and savepoints. Each test works on its own in-memory table, so no state passes
 * between them. Transactions and savepoints are tied to scope: without a commit, or when the
 * callback fails, the writes made inside are undone, which the tests confirm by counting or
 * listing rows afterwards.
 */
#include <gtest/gtest.h>

#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::sqlite {
namespace {

// Every call opens a separate database that vanishes with its connection. `n` and `r` accept NULL,
// which lets tests insert an id alone.
Connection memory_db() {
  auto db = Connection::open_in_memory();
  EXPECT_TRUE(db) << db.error();
  EXPECT_TRUE(db->execute_script("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL)"));
  return std::move(*db);
}

// Dereferences without a check, so it needs the table from `memory_db`.
std::int64_t count(const Connection& db) { return *db.query_value<std::int64_t>("SELECT COUNT(*) FROM t"); }

TEST(SqliteStatement, TypedReadsRefuseOtherStorageClasses) {
  Connection db = memory_db();
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2, ?3)", "a", std::int64_t{7}, 1.5));
  // A null pointer binds SQL NULL, giving the second row its two empty columns.
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2, ?3)", "b", nullptr, nullptr));
  auto stmt = db.prepare("SELECT id, n, r FROM t ORDER BY id");
  ASSERT_TRUE(stmt);
  int rows = 0;
  ASSERT_TRUE(stmt->for_each_row([&](const Row& row) {
    // Ordering by id makes row 1 the one with values (7 and 1.5) and row 2 the one with NULLs.
    if (++rows == 1) {
      EXPECT_EQ(*row.text(0), "a");
      EXPECT_EQ(*row.integer(1), 7);
      EXPECT_EQ(*row.real(1), 7.0);  // an integer reads as a real too
      EXPECT_FALSE(row.integer(2));  // a real is not an integer
      EXPECT_FALSE(row.text(1));     // a number is not text
    } else {
      // For NULL the plain read fails, while the optional read succeeds with nothing in it.
      EXPECT_FALSE(row.integer(1));
      EXPECT_EQ(*row.optional_integer(1), std::nullopt);
      EXPECT_NE(row.text(1).error().find("Null"), std::string::npos);
    }
  }));
  EXPECT_EQ(rows, 2);
}

// The same query without a match is an error for one call and an empty success for the other;
// callers choose by whether a missing row is normal.
TEST(SqliteConnection, QueryValueWithoutRowsFailsAndOptionalGivesNothing) {
  Connection db = memory_db();
  auto missing = db.query_value<std::int64_t>("SELECT n FROM t WHERE id = ?1", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(*db.query_optional<std::int64_t>("SELECT n FROM t WHERE id = ?1", "x"), std::nullopt);
}

TEST(SqliteConnection, ErrorsCarrySqliteText) {
  Connection db = memory_db();
  // The misspelt keyword is caught on preparing, before any step.
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos);
  ASSERT_TRUE(db.run("INSERT INTO t (id) VALUES ('a')"));
  // A repeated key passes preparation and fails only when the statement runs.
  auto duplicate = db.run("INSERT INTO t (id) VALUES ('a')");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("UNIQUE"), std::string::npos);
}

TEST(SqliteConnection, ReportsParameterLimitOfTheLibrary) {
  Connection db = memory_db();
  EXPECT_GE(db.max_parameters(), 999);
}

TEST(SqliteTransaction, DroppedTransactionRollsBack) {
  Connection db = memory_db();
  {
    // Leaves the scope without a commit, so the destructor must roll back the insert.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.run("INSERT INTO t (id) VALUES ('a')"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db), 0);
  // SQLite refuses a BEGIN inside an open transaction, so this also relies on the first one having
  // really ended.
  auto tx = Transaction::begin(db, TransactionKind::Immediate);
  ASSERT_TRUE(db.run("INSERT INTO t (id) VALUES ('a')"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count(db), 1);
}

TEST(SqliteSavepoint, RollbackKeepsTheOuterTransactionUsable) {
  Connection db = memory_db();
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(db.run("INSERT INTO t (id) VALUES ('kept')"));
  // The callback's failure undoes only what was written since the savepoint; the row "kept" came
  // before it and survives.
  auto failed = within_savepoint(db, "item", [&]() -> core::Result<void> {
    EXPECT_TRUE(db.run("INSERT INTO t (id) VALUES ('undone')"));
    return core::fail("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  // On success the callback's own value, 2, is passed through to the caller.
  auto kept = within_savepoint(db, "item", [&]() -> core::Result<int> {
    EXPECT_TRUE(db.run("INSERT INTO t (id) VALUES ('second')"));
    return 2;
  });
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 2);
  ASSERT_TRUE(tx->commit());
  // The inner SELECT sorts the ids before they are joined, so "undone" would show up at the end if
  // its rollback had not worked.
  EXPECT_EQ(*db.query_value<std::string>("SELECT group_concat(id, ',') FROM (SELECT id FROM t ORDER BY id)"),
            "kept,second");
}

TEST(SqliteSavepoint, WithoutOuterTransactionItIsTheTransaction) {
  Connection db = memory_db();
  {
    // SQLite starts a transaction for a savepoint opened outside of one. Dropping it unreleased
    // must therefore undo the insert and also close that transaction.
    auto savepoint = Savepoint::open(db, "alone");
    ASSERT_TRUE(savepoint);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.run("INSERT INTO t (id) VALUES ('a')"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db), 0);
}

TEST(SqliteStatement, BindsValuesFromAnyPosition) {
  Connection db = memory_db();
  auto stmt = db.prepare("INSERT INTO t VALUES (?, ?, ?)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, "a"));
  const std::vector<Value> rest = {std::int64_t{3}, 2.5};
  // The second argument is the position of the first value, counted from 1: 3 goes to parameter 2
  // and 2.5 to parameter 3.
  ASSERT_TRUE(stmt->bind_values(rest, 2));
  EXPECT_EQ(*stmt->execute(), 1);
  EXPECT_EQ(*db.query_value<double>("SELECT r FROM t"), 2.5);
  // The statement has three parameters, so position 9 is refused.
  EXPECT_FALSE(stmt->bind(9, "out of range"));
}

}  // namespace
}  // namespace velmora::sqlite
