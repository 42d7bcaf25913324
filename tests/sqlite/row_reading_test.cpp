/*
 * Checks how rows come out of a prepared statement: visiting, collecting, or taking one, then
 * reading single columns by type. Tests prepare statements on a fresh in-memory table whose second
 * row breaks only when its JSON is evaluated, so the same data serves plain reads and reads that
 * fail midway. The typed reads run through a helper that feeds one literal row to a check. Results
 * carry either a value or an error text, and the tests compare both.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/connection.hpp"

namespace velmora::sqlite {
namespace {

// Three rows whose JSON column makes the second step fail: SQLite reports a
// malformed value only when the row holding it is stepped to.
Connection rows_db() {
  auto db = Connection::open_in_memory();
  // EXPECT instead of ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_TRUE(db) << db.error();
  // '{' is incomplete JSON while '1' and '2' are whole values, so json() fails on row b alone.
  EXPECT_TRUE(db->execute_script(
      "CREATE TABLE t (name TEXT, json TEXT);"
      "INSERT INTO t VALUES ('a', '1'), ('b', '{'), ('c', '2');"));
  return std::move(*db);
}

// Prepares afresh on each call, so each read starts at the first row. The returned temporary lives
// to the end of the calling expression, long enough for a chained read.
Statement prepared(const Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  return std::move(*stmt);
}

// Gives an owned string, because text held by SQLite does not outlast the next step of the
// statement.
core::Result<std::string> name_of(const Row& row) { return row.string(0); }

// Without ORDER BY, SQL promises no order; rowid order here is the order of insertion: a, b, c.
constexpr std::string_view kNames = "SELECT name FROM t ORDER BY rowid";
constexpr std::string_view kJson = "SELECT name, json(json) FROM t ORDER BY rowid";

TEST(SqliteRows, AreReadInOrder) {
  Connection db = rows_db();
  std::vector<std::string> seen;
  // A callback that returns nothing lets the read go on to the end.
  ASSERT_TRUE(prepared(db, kNames).for_each_row([&](const Row& row) { seen.push_back(*name_of(row)); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*prepared(db, kNames).collect_rows(name_of), seen);
  // With three rows present both calls give "a", so `single_row` does not insist that its row is
  // the only one.
  EXPECT_EQ(*prepared(db, kNames).first_row(name_of), "a");
  EXPECT_EQ(*prepared(db, kNames).single_row(name_of), "a");
}

TEST(SqliteRows, AFailedStepReachesTheCallerWithSqlitesText) {
  Connection db = rows_db();
  // What stepping by hand reports for the same statement.
  const std::string step_error = prepared(db, kJson).execute().error();
  EXPECT_EQ(step_error, "malformed JSON");

  std::vector<std::string> seen;
  auto visited = prepared(db, kJson).for_each_row([&](const Row& row) { seen.push_back(*name_of(row)); });
  ASSERT_FALSE(visited);
  EXPECT_EQ(visited.error(), step_error);
  // Row a had already reached the callback when the step to row b failed. What a callback did
  // before an error is not undone.
  EXPECT_EQ(seen, std::vector<std::string>{"a"});

  // Collecting gives all rows or an error: the name already read from row a is not returned.
  auto collected = prepared(db, kJson).collect_rows(name_of);
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error(), step_error);

  // Leaving out row a puts the malformed row first, so the very first step fails. That must come
  // back as an error, not as an empty result.
  constexpr std::string_view kFirstFails = "SELECT name, json(json) FROM t WHERE name <> 'a' ORDER BY rowid";
  auto first = prepared(db, kFirstFails).first_row(name_of);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), step_error);
  auto single = prepared(db, kFirstFails).single_row(name_of);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), step_error);
}

TEST(SqliteRows, TheCallersFailureOrStopEndsTheRead) {
  Connection db = rows_db();
  std::vector<std::string> seen;
  auto failed = prepared(db, kNames).for_each_row([&](const Row& row) -> core::Result<void> {
    seen.push_back(*name_of(row));
    // The second row, b, is refused: its text reaches the caller unchanged and row c is never
    // visited.
    if (seen.size() == 2) return core::fail("refused " + seen.back());
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  // Stopping after the first row never steps to the malformed one.
  seen.clear();
  // With a `Result<bool>` callback, false ends the read early and still counts as success, unlike
  // a returned failure.
  auto stopped = prepared(db, kJson).for_each_row([&](const Row& row) -> core::Result<bool> {
    seen.push_back(*name_of(row));
    return false;
  });
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(seen, std::vector<std::string>{"a"});

  // The mapper accepts a and b and fails on c, the last row; the whole collection then fails with
  // the mapper's text.
  auto refused = prepared(db, kNames).collect_rows([](const Row& row) -> core::Result<std::string> {
    auto name = name_of(row);
    if (*name == "c") return core::fail("no c");
    return name;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no c");
}

TEST(SqliteRows, AnEmptyResult) {
  Connection db = rows_db();
  constexpr std::string_view kNone = "SELECT name FROM t WHERE name = 'z'";
  int calls = 0;
  // No rows is a success for visiting, collecting and `first_row`, which gives an empty optional.
  // Only `single_row` turns it into an error.
  EXPECT_TRUE(prepared(db, kNone).for_each_row([&](const Row&) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(*prepared(db, kNone).collect_rows(name_of), std::vector<std::string>{});
  EXPECT_EQ(*prepared(db, kNone).first_row(name_of), std::nullopt);
  auto single = prepared(db, kNone).single_row(name_of);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), kNoRowsText);
}

// Runs `check` on the one row `sql` gives.
void on_one_row(std::string_view sql, const std::function<void(const Row&)>& check) {
  Connection db = rows_db();
  int rows = 0;
  auto read = prepared(db, sql).for_each_row([&](const Row& row) {
    ++rows;
    check(row);
  });
  EXPECT_TRUE(read) << read.error();
  // Guards the check itself: with no row the callback would never run, and its expectations would
  // pass unseen.
  EXPECT_EQ(rows, 1);
}

// One row with a column for each storage class. Indexes run from 0 (t) to 6 (e), and the tests
// below address columns by these numbers, so a new column belongs at the end.
constexpr std::string_view kTypes =
    "SELECT 'x' AS t, NULL AS z, 7 AS i, 0 AS f, 2.5 AS r, x'00ff' AS b, zeroblob(0) AS e";

TEST(SqliteRows, TypedReadsGiveTheStoredValues) {
  on_one_row(kTypes, [](const Row& row) {
    EXPECT_EQ(row.column_count(), 7);
    EXPECT_EQ(*row.text(0), "x");
    EXPECT_EQ(*row.optional_text(0), "x");
    EXPECT_EQ(*row.optional_text(1), std::nullopt);
    EXPECT_EQ(*row.string(0), "x");
    EXPECT_EQ(*row.optional_string(0), "x");
    EXPECT_EQ(*row.optional_string(1), std::nullopt);
    EXPECT_EQ(*row.integer(2), 7);
    EXPECT_EQ(*row.optional_integer(2), 7);
    EXPECT_EQ(*row.optional_integer(1), std::nullopt);
    // Booleans are read from integers: 7 is true, 0 is false.
    EXPECT_TRUE(*row.boolean(2));
    EXPECT_FALSE(*row.boolean(3));
    EXPECT_EQ(*row.real(4), 2.5);
    EXPECT_EQ(*row.real(2), 7.0);  // an integer reads as a real too
    EXPECT_EQ(*row.optional_real(1), std::nullopt);
    auto blob = row.blob(5);
    ASSERT_TRUE(blob) << blob.error();
    // The leading zero byte shows that the blob's length is taken from SQLite and not from a
    // terminator.
    const std::vector<std::byte> bytes = {std::byte{0}, std::byte{0xff}};
    EXPECT_EQ(std::vector<std::byte>(blob->begin(), blob->end()), bytes);
    auto empty = row.blob(6);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(row.is_null(1));
    // SQLite hands out a null pointer for a blob of length zero, so NULL has to be told by the
    // column type and not by the pointer.
    EXPECT_FALSE(row.is_null(6));
    EXPECT_EQ(row.column_type(5), ColumnType::Blob);
  });
}

// Reduces reads of different types to plain text, so they fit in one table. A read that wrongly
// succeeds shows as "(no error)" and fails the comparison.
template <class T>
std::string error_of(const core::Result<T>& read) {
  return read ? std::string("(no error)") : read.error();
}

TEST(SqliteRows, TypedReadsRefuseOtherStorageClassesNamingTheColumn) {
  on_one_row(kTypes, [](const Row& row) {
    // The optional reads give way only for NULL: text from a blob or a real is still refused.
    // Seven columns make 6 the last valid index, so 7 and -1 are the nearest ones outside.
    const std::pair<std::string, std::string> refusals[] = {
        {error_of(row.text(2)), "Invalid column type Integer at index: 2, name: i, expected Text"},
        {error_of(row.optional_text(5)), "Invalid column type Blob at index: 5, name: b, expected Text"},
        {error_of(row.string(1)), "Invalid column type Null at index: 1, name: z, expected Text"},
        {error_of(row.optional_string(4)), "Invalid column type Real at index: 4, name: r, expected Text"},
        {error_of(row.integer(1)), "Invalid column type Null at index: 1, name: z, expected Integer"},
        {error_of(row.integer(4)), "Invalid column type Real at index: 4, name: r, expected Integer"},
        {error_of(row.boolean(0)), "Invalid column type Text at index: 0, name: t, expected Integer"},
        {error_of(row.real(0)), "Invalid column type Text at index: 0, name: t, expected Real"},
        {error_of(row.blob(0)), "Invalid column type Text at index: 0, name: t, expected Blob"},
        {error_of(row.blob(1)), "Invalid column type Null at index: 1, name: z, expected Blob"},
        {error_of(row.optional_integer(7)), "Invalid column index: 7"},
        {error_of(row.text(-1)), "Invalid column index: -1"},
    };
    for (const auto& [read, expected] : refusals) EXPECT_EQ(read, expected);
  });
}

}  // namespace
}  // namespace velmora::sqlite
