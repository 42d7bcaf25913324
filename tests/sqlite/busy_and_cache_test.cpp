// The busy text a lock held past the busy time-out gives, on every path a
// statement can take, and the statement cache's reuse.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "sqlite/connection.hpp"
#include "sqlite/error_text.hpp"
#include "sqlite/statement_cache.hpp"
#include "sqlite/transaction.hpp"
#include "support/files.hpp"

namespace velmora::sqlite {
namespace {

// Two connections share one file: the holder keeps the default time-out, the waiter gives up after
// 10 ms so each refused write ends quickly.
TEST(SqliteBusy, ALockHeldPastTheTimeoutNamesTheFileOnEveryPath) {
  test::TempDir dir;
  OpenOptions patient;
  auto holder = Connection::open(dir / "store.db", patient);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER)"));
  OpenOptions impatient;
  impatient.busy_timeout = std::chrono::milliseconds(10);
  auto waiter = Connection::open(dir / "store.db", impatient);
  ASSERT_TRUE(waiter) << waiter.error();

  // An immediate transaction takes the write lock at its start, before any row is written. `held`
  // must outlive the waiter's attempts below, since ending it would free the lock.
  auto held = Transaction::begin(*holder, TransactionKind::Immediate);
  ASSERT_TRUE(held) << held.error();
  const std::string busy = busy_text("store.db");
  EXPECT_EQ(waiter->execute_script("INSERT INTO t VALUES (1)").error(), busy);
  EXPECT_EQ(waiter->run("INSERT INTO t VALUES (?1)", std::int64_t{2}).error(), busy);
  EXPECT_EQ(Transaction::begin(*waiter, TransactionKind::Immediate).error(), busy);
  // Asked directly after the failed begin: SQLite keeps only the latest error per connection, so a
  // statement in between could replace it.
  EXPECT_EQ(waiter->error_message(), busy);
  // Reading needs no lock in write-ahead-log mode.
  EXPECT_EQ(*waiter->query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
  // Other failures keep SQLite's own text.
  EXPECT_EQ(waiter->execute_script("INSERT INTO missing VALUES (1)").error(), "no such table: missing");

  // Once the lock is gone the waiter's insert passes, so the refusals left that connection usable.
  ASSERT_TRUE(held->commit());
  EXPECT_TRUE(waiter->run("INSERT INTO t VALUES (?1)", std::int64_t{3}));
  EXPECT_EQ(busy_text(""), "the database is busy: another task is still writing to it; try again in a moment");
}

TEST(SqliteStatementCache, PreparesEachTextOnceAndLeavesNoReadOpen) {
  auto db = Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_script("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER)"));
  StatementCache cache(*db);
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1, ?2)";
  constexpr std::string_view kFind = "SELECT n FROM t WHERE id = ?1";
  // Kept through the loop, so the raw handle can be inspected after the cache has run the same
  // text several times.
  auto first = cache.prepared(kFind);
  ASSERT_TRUE(first);
  for (std::int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*cache.run(kInsert, "id" + std::to_string(i), i * 10), 1);
    EXPECT_EQ(**cache.query_optional<std::int64_t>(kFind, "id" + std::to_string(i)), i * 10);
    EXPECT_EQ(*cache.query_optional<std::int64_t>(kFind, "none"), std::nullopt);
    // SQLite counts a statement as busy from its first step until it is run to the end or reset. A
    // lookup that stopped on its row without a reset would still be busy here.
    EXPECT_FALSE(sqlite3_stmt_busy((*first)->handle()));
  }
  auto again = cache.prepared(kFind);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // the same statement, not a new one
  EXPECT_EQ(cache.query_value<std::int64_t>(kFind, "none").error(), kNoRowsText);
  // "id0" was stored in the first round. The lookup after this failure reads id2, stored with 2 *
  // 10 = 20.
  EXPECT_EQ(cache.run(kInsert, "id0", 1).error(), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(*cache.query_value<std::int64_t>(kFind, "id2"), 20);
}

}  // namespace
}  // namespace velmora::sqlite
