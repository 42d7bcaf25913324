// The durable admission store: one row per request id, across restarts.
#include <gtest/gtest.h>

#include "harness_turns/admission_store.hpp"
#include "harness_turns/request_ids.hpp"
#include "harness_turns/turn_texts.hpp"
#include "sqlite/connection.hpp"
#include "support/files.hpp"

namespace velmora::harness_turns {
namespace {

// Counts through a connection of its own, so it sees what was committed to the file. A failed
// query gives -1, which no real count can equal.
std::int64_t admitted_rows(const std::filesystem::path& data) {
  auto connection = sqlite::Connection::open(data / kAdmissionDatabase);
  EXPECT_TRUE(connection);
  auto rows = connection->query_value<std::int64_t>("SELECT count(*) FROM admitted_turns");
  EXPECT_TRUE(rows);
  return rows ? *rows : -1;
}

TEST(TurnAdmissionStore, FirstUseCreatesTheRunFolderAndTheTableAndRefusesTheIdAfterwards) {
  test::TempDir data;
  // Neither "roaming" nor "app" exists yet, so the first call has to create the whole chain.
  const auto nested = data.path() / "roaming" / "app";
  auto run_folder = admit_turn_root(nested, "request-0001");
  ASSERT_TRUE(run_folder) << run_folder.error();
  EXPECT_EQ(*run_folder, nested / kRunFolder);
  EXPECT_TRUE(std::filesystem::is_directory(*run_folder));
  EXPECT_EQ(admitted_rows(nested), 1);
  // A new call stands for a restart: nothing is kept in memory between them.
  EXPECT_EQ(admit_turn_root(nested, "request-0001").error(), kRequestIdUsedText);
  // The refused repeat must not add a row.
  EXPECT_EQ(admitted_rows(nested), 1);
  // Keys are case-sensitive digests of the id.
  EXPECT_TRUE(admit_turn_root(nested, "REQUEST-0001"));
  EXPECT_EQ(admitted_rows(nested), 2);
  auto connection = sqlite::Connection::open(nested / kAdmissionDatabase);
  ASSERT_TRUE(connection);
  // SQLite's hex() writes upper-case digits and the comparison is case-sensitive, so the bound
  // digest has to be upper-case too.
  auto stored = connection->query_value<std::int64_t>(
      "SELECT count(*) FROM admitted_turns WHERE hex(root_hash) = ?1",
      core::to_hex_upper(text_digest("request-0001")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 1);
}

TEST(TurnAdmissionStore, RefusesAWriteAheadDatabaseAndAHeldLock) {
  test::TempDir data;
  {
    // The block closes this connection before the store opens the file. Write-ahead mode is
    // recorded in the database itself and outlasts the connection.
    auto connection = sqlite::Connection::open(data.path() / kAdmissionDatabase);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->query_value<std::string>("PRAGMA journal_mode = WAL"));
  }
  EXPECT_EQ(admit_turn_root(data.path(), "request-0002").error(), kAdmissionUnconfirmedText);
  auto connection = sqlite::Connection::open(data.path() / kAdmissionDatabase);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->query_value<std::string>("PRAGMA journal_mode").value_or(""), "wal");  // left as found

  // A second folder is needed, because the first now holds a database that the store refuses
  // whatever its locks.
  test::TempDir locked;
  ASSERT_TRUE(admit_turn_root(locked.path(), "request-0003"));
  auto holder = sqlite::Connection::open(locked.path() / kAdmissionDatabase);
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes the write lock at once, without a write.
  ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));
  // With no time to wait, the held lock makes the call fail straight away.
  EXPECT_EQ(admit_turn_root(locked.path(), "request-0004", std::chrono::milliseconds(0)).error(),
            kAdmissionUnconfirmedText);
  ASSERT_TRUE(holder->execute_script("ROLLBACK"));
  // The one row is request-0003; the attempt under the lock left nothing behind.
  EXPECT_EQ(admitted_rows(locked.path()), 1);
}

}  // namespace
}  // namespace velmora::harness_turns
