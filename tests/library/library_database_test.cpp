/*
 * Opens a library in a fresh folder through the fixture and reads back what the open left behind:
 * tables, backups, migration records, repaired rows and the search index. Tests of start-up work
 * follow one path: a first open_db makes a current file, rows or files are then changed behind the
 * library's back, and a second open shows which work ran again. The process remembers which files
 * it has checked, so a test that wants the work repeated calls forget_checked_databases between
 * the two opens. Inner blocks close the first connection before the second open.
 */
#include <unistd.h>

#include <thread>

#include "library/checked_databases.hpp"
#include "library/library_database.hpp"
#include "library/library_schema.hpp"
#include "library/startup_migrations.hpp"
#include "library_fixture.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {
namespace {

using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

// The error_code form of the iterator turns a missing backup folder into an empty list instead of
// an exception, so a caller can assert on the count alone. Iteration order is unspecified, so
// dirs[0] means something definite only after the size has been asserted to be 1.
std::vector<std::filesystem::path> backup_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> dirs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "canvas_schema_backups", error)) {
    dirs.push_back(entry.path());
  }
  return dirs;
}

// Sorted because a directory is listed in no fixed order and a caller compares the whole vector.
// Unlike backup_dirs, this throws when the folder is missing.
std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LibraryDatabaseTest : public LibraryTest {};

TEST_F(LibraryDatabaseTest, FirstOpenMakesAnEmptyBackupAndTheFullSchema) {
  {
    auto db = open_db();
    // SQLite keeps foreign_keys and synchronous per connection, not in the file, so these two
    // checks prove that the open sets them each time. The journal mode and user_version are stored
    // in the file.
    EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 10);
    EXPECT_EQ(query_int(db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(query_text(db, "SELECT group_concat(id || '|' || name) FROM libraries"), "default|Default Library");
    // Sixteen tables of the library, the index and the design-memory tables.
    for (const char* table :
         {"libraries", "assets", "folders", "tags", "asset_tags", "thumbnails", "canvases", "canvas_nodes",
          "import_logs", "import_errors", "chat_conversations", "chat_messages", "chat_attachments",
          "chat_tool_calls", "chat_summaries", "migrations", "asset_fts", "design_memory_switches",
          "design_memory_sources", "design_memory_records", "design_memory_tombstones"}) {
      EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "'"), 1)
          << table;
    }
    // Indexes that SQLite makes itself for primary keys and unique columns are named
    // sqlite_autoindex_..., so they stay out of this count.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 54);
    // The start-up migrations are done, the default canvas exists and is active.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM migrations WHERE status = 'success'"), 4);
    EXPECT_EQ(query_text(db, "SELECT name || ':' || is_active FROM canvases"), "默认画布:1");
  }
  const auto dirs = backup_dirs(dir());
  // The folder name ends in the clock's milliseconds, and the fixture's manual clock starts at
  // 1700000000000. The folder is empty because the backup is taken before the database is created
  // and the test wrote no legacy files. The marker text file holds the path of that folder.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].filename(), "before_v2_1700000000000");
  EXPECT_TRUE(std::filesystem::is_empty(dirs[0]));
  EXPECT_EQ(read_file("canvas_schema_v2_backup_done.txt"), dirs[0].string());
  EXPECT_TRUE(library_db_exists(env()));

  // A second backup would now be named before_v2_1700000000005 and raise the count to 2, so a
  // count of 1 proves that the marker file stopped it.
  clock().advance(std::chrono::milliseconds(5));
  auto again = open_db();
  EXPECT_EQ(backup_dirs(dir()).size(), 1u);
}

TEST_F(LibraryDatabaseTest, BackupKeepsLegacyFilesAndTheDatabaseAsTheyWereBeforeTheOpen) {
  write_file("davore_items.json", "[]");
  write_file("davore_folders.json", "[]");
  write_file("davore_canvas.json", "{}");
  (void)open_db();
  auto dirs = backup_dirs(dir());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(file_names(dirs[0]),
            (std::vector<std::string>{"davore_canvas.json", "davore_folders.json", "davore_items.json"}));

  // An existing database opened by this version for the first time.
  std::filesystem::remove(dir() / "canvas_schema_v2_backup_done.txt");
  // With both the marker and the old backups gone, whatever is found below comes from the opens
  // that follow.
  std::filesystem::remove_all(dir() / "canvas_schema_backups");
  clock().advance(std::chrono::milliseconds(1));
  auto held = open_db();  // keeps the -wal and -shm files in place
  // The clock stands still between the opens of held and second, so a backup taken by either has
  // the same time in its name and the count of folders stays at 1. SQLite deletes the -wal file
  // when the last connection closes, so held has to outlive the second open for that file to be
  // there to copy.
  std::filesystem::remove(dir() / "canvas_schema_v2_backup_done.txt");
  auto second = open_db();
  dirs = backup_dirs(dir());
  ASSERT_EQ(dirs.size(), 1u);
  const auto names = file_names(dirs[0]);
  // Single names are looked up instead of comparing the full list, since the three legacy JSON
  // files still lie in the data folder and can be part of this backup too.
  EXPECT_NE(std::find(names.begin(), names.end(), "library.db"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "library.db-wal"), names.end());
}

// The existence check has to ask for a file, not just for the path. The open must then come back
// with an error text instead of treating the folder as a new library.
TEST_F(LibraryDatabaseTest, DirectoryNamedLikeTheDatabaseIsNoDatabase) {
  std::filesystem::create_directory(dir() / "library.db");
  EXPECT_FALSE(library_db_exists(env()));
  auto db = open_library_db(env());
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().empty());
}

TEST_F(LibraryDatabaseTest, ReadOnlyFolderFailsBeforeAnyDatabaseExists) {
  // Root ignores permission bits, so the folder would stay writable and the open would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::filesystem::permissions(dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto db = open_library_db(env());
  // Rights come back before the first assertion, because ASSERT_FALSE leaves the test at once when
  // it fails.
  std::filesystem::permissions(dir(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().find("os error"), std::string::npos) << db.error();
  EXPECT_FALSE(std::filesystem::exists(dir() / "library.db"));
}

TEST_F(LibraryDatabaseTest, SecondOpenChangesNoRowAndNoSchemaObject) {
  // A fingerprint of the schema, the migration records and the canvases. In SQL a NULL operand
  // makes the whole concatenation NULL, and group_concat skips NULLs, so automatic indexes, which
  // have no sql text, drop out of the first part.
  const auto snapshot = [](const sqlite::Connection& db) {
    return query_text(db, "SELECT group_concat(name || sql, ';') FROM sqlite_master") + "|" +
           query_text(db, "SELECT group_concat(id || status || started_at, ';') FROM migrations") + "|" +
           query_text(db, "SELECT group_concat(id || updated_at || is_active, ';') FROM canvases");
  };
  std::string first;
  {
    auto db = open_db();
    // The new name shows that the second open does not write the default library row over a user's
    // change.
    ASSERT_TRUE(db.run("UPDATE libraries SET name = 'Renamed'"));
    first = snapshot(db);
  }
  // The clock moves so that a migration run again, or a canvas touched again, would get a
  // different started_at or updated_at and change the fingerprint.
  clock().advance(std::chrono::seconds(10));
  auto db = open_db();
  EXPECT_EQ(snapshot(db), first);
  EXPECT_EQ(query_text(db, "SELECT name FROM libraries"), "Renamed");
}

TEST_F(LibraryDatabaseTest, SchemaIsCurrentOnlyWhileTheCheckedFileAndSchemaStay) {
  auto db = open_db();
  // An error and a plain false both come out as false, so the EXPECT_TRUE inside keeps a failed
  // check from passing as "not current" in the negative cases below.
  const auto current = [&](const sqlite::Connection& connection) {
    auto answer = is_library_schema_current(env(), connection);
    EXPECT_TRUE(answer) << answer.error();
    return answer && *answer;
  };
  EXPECT_TRUE(current(db));
  // Any schema change moves the stamp, even one of another connection.
  {
    // Opened through sqlite::Connection directly, so none of the library's start-up work runs and
    // the process's record of the file stays as it was.
    auto other = sqlite::Connection::open(library_db_path(env()));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_script("CREATE TABLE added_elsewhere (x)"));
  }
  EXPECT_FALSE(current(db));
  EXPECT_TRUE(current(open_db()));  // the next open checks it again
  // The record belongs to the process, not to a connection: once it is dropped, db no longer
  // counts as current although its file did not change.
  forget_checked_databases();
  EXPECT_FALSE(current(db));
  // A file put in the library's place is not the one that was checked.
  EXPECT_TRUE(current(open_db()));
  const std::filesystem::path path = library_db_path(env());
  // Copying and renaming puts a different file with the same schema at the same path, while db
  // still holds the replaced one open. The path and the schema alone are therefore not enough to
  // recognise a checked file.
  std::filesystem::copy_file(path, path.string() + ".copy");
  std::filesystem::rename(path.string() + ".copy", path);
  EXPECT_FALSE(current(db));
}

// A database shaped like one an older version left behind.
void make_old_database(const std::filesystem::path& path) {
  // A bare connection creates no library schema, so the file holds just the tables of the script.
  // They lack columns that today's schema has, such as x on canvas_nodes, deleted_at on folders
  // and processed_count on import_logs. The three nodes cover a NULL id, a blank id with a NULL
  // canvas, and a complete row. An ASSERT here leaves this helper, not the calling test.
  auto db = sqlite::Connection::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_script(R"sql(
CREATE TABLE canvas_nodes (id TEXT, canvas_id TEXT, asset_id TEXT);
INSERT INTO canvas_nodes (id, canvas_id, asset_id) VALUES (NULL, 'default', 'a1'), ('  ', NULL, 'a2'), ('n3', 'other', 'a3');
CREATE TABLE assets (id TEXT PRIMARY KEY, library_id TEXT, folder_id TEXT, file_path TEXT, file_name TEXT,
  file_ext TEXT, file_type TEXT, file_size INTEGER, width INTEGER, height INTEGER, duration REAL, hash TEXT,
  quick_hash TEXT, source_url TEXT, note TEXT, rating INTEGER, created_at INTEGER, updated_at INTEGER,
  imported_at INTEGER, modified_at INTEGER, deleted_at INTEGER, metadata_json TEXT);
INSERT INTO assets (id, library_id, metadata_json) VALUES ('old', 'default', '{"id":"old","eagleId":"E1","eagleSourcePath":"/e/1.png"}');
CREATE TABLE folders (id TEXT PRIMARY KEY, library_id TEXT, parent_id TEXT, name TEXT, sort_order INTEGER,
  created_at INTEGER, updated_at INTEGER, metadata_json TEXT);
CREATE TABLE import_logs (id TEXT PRIMARY KEY, library_id TEXT, status TEXT, total_count INTEGER,
  success_count INTEGER, skipped_count INTEGER, failed_count INTEGER, started_at INTEGER, finished_at INTEGER);
)sql"));
}

TEST_F(LibraryDatabaseTest, OlderDatabaseGainsColumnsIdsAndCanvases) {
  make_old_database(dir() / "library.db");
  auto db = open_db();
  // Missing ids are numbered in row order: the NULL id of row 1 becomes canvas-node-1 and the two
  // spaces of row 2 become canvas-node-2, whose NULL canvas also turns into default. The complete
  // row n3@other is left as it was.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id || '@' || canvas_id, ',') FROM (SELECT * FROM canvas_nodes ORDER BY rowid)"),
            "canvas-node-1@default,canvas-node-2@default,n3@other");
  EXPECT_EQ(query_int(db, "SELECT x IS NULL AND metadata_json IS NULL FROM canvas_nodes WHERE id = 'n3'"), 1);
  // Two flags packed into one number: visible 1 and available 1 give 1 * 10 + 1 = 11, so the old
  // row gets 1 for both new columns.
  EXPECT_EQ(query_int(db, "SELECT davore_visible * 10 + source_available FROM assets"), 11);
  // The old table had no such columns. Their values are read out of the item's JSON, where eagleId
  // and eagleSourcePath mark the provider as eagle.
  EXPECT_EQ(query_text(db, "SELECT external_provider || '|' || external_id || '|' || external_path FROM assets"),
            "eagle|E1|/e/1.png");
  // No canvases table existed, and the id other was known just from node n3. It gets a row of its
  // own with a name built from the id, sort order 1, and it is not the active one.
  EXPECT_EQ(query_text(db, "SELECT name || ':' || sort_order || ':' || is_active FROM canvases WHERE id = 'other'"),
            "画布 other:1:0");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('folders') WHERE name = 'deleted_at'"), 1);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('import_logs') WHERE name = 'processed_count'"), 1);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_canvas_nodes_xy'"), 1);
  // The old row is in the search index after the rebuild.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts WHERE asset_id = 'old'"), 1);
}

TEST_F(LibraryDatabaseTest, OnlyTheMostRecentlyOpenedActiveCanvasStaysActive) {
  {
    auto db = open_db();
    // All three rows are active. a and b tie on last_opened_at, and b wins with updated_at 2
    // against 1. c has the highest updated_at, 9, but was opened at 10, so the opening time counts
    // first. The time 3000000000000 lies beyond the fixture's clock, so a canvas stamped from that
    // clock cannot win.
    ASSERT_TRUE(db.execute_script(
        "INSERT INTO canvases (id, project_id, library_id, is_active, last_opened_at, updated_at) VALUES "
        "('a', 'default', 'default', 1, 3000000000000, 1), ('b', 'default', 'default', 1, 3000000000000, 2), "
        "('c', 'default', 'default', 1, 10, 9)"));
  }
  forget_checked_databases();  // the repairs run at the next start
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM canvases WHERE is_active = 1"), "b");
}

TEST_F(LibraryDatabaseTest, InterruptedBackfillRunsAgainToSuccess) {
  {
    auto db = open_db();
    // A record left at running is what a process stopped in the middle of the backfill leaves
    // behind, and it must not count as done.
    ASSERT_TRUE(record_migration(db, kAssetSourceIdentityMigration, "x", "running", 1, std::nullopt));
    // The provider column holds an empty string, not NULL, so the backfill has to treat both as
    // not yet filled.
    ASSERT_TRUE(db.run("INSERT INTO assets (id, library_id, external_provider, metadata_json) VALUES "
                       "('a', 'default', '', ?1)",
                       R"({"id":"a","externalProvider":"figma","externalId":"F"})"));
  }
  forget_checked_databases();
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT status FROM migrations WHERE id = 'asset-source-identity-v1'"), "success");
  // The JSON names no path, so external_path stays NULL. Without COALESCE that NULL would swallow
  // the whole concatenation.
  EXPECT_EQ(query_text(db, "SELECT external_provider || '|' || external_id || '|' || COALESCE(external_path, 'NULL') FROM assets"),
            "figma|F|NULL");
}

TEST_F(LibraryDatabaseTest, RecoveryClearsOnlyIncompatibleRequestFailures) {
  {
    auto db = open_db();
    // The first message holds the known phrase between other words, so it is searched for, not
    // compared whole. The second has the same phrase but already carries an AI tag, and the third
    // failed for another reason; both must keep their failure.
    const char* rows[][2] = {
        {"cleared", R"({"id":"cleared","inspirationAnalysisFailure":{"attempts":3,"message":"x 异步任务请求格式无效 y"}})"},
        {"tagged", R"({"id":"tagged","inspirationAnalysisFailure":{"message":"异步任务请求格式无效"},"inspirationProfile":{"aiTags":[{"name":"a"}]}})"},
        {"other", R"({"id":"other","inspirationAnalysisFailure":{"message":"timeout"}})"},
    };
    for (const auto& row : rows) ASSERT_TRUE(db.run("INSERT INTO assets (id, metadata_json) VALUES (?1, ?2)", row[0], row[1]));
    // With its record gone, the recovery counts as not yet run and the next open does it.
    ASSERT_TRUE(db.run("DELETE FROM migrations WHERE id = ?1", kInspirationRecoveryMigration));
  }
  forget_checked_databases();
  auto db = open_db();
  // json_type gives SQL NULL when the path is absent, so this lists the assets whose failure entry
  // was removed. An entry holding a JSON null would give the text 'null' and not be listed.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM (SELECT id FROM assets WHERE "
                           "json_type(metadata_json, '$.inspirationAnalysisFailure') IS NULL ORDER BY id)"),
            "cleared");
  EXPECT_EQ(query_text(db, "SELECT error FROM migrations WHERE id = 'inspiration-analysis-request-schema-recovery-v1'"),
            "Cleared incompatible request failures: 1");
}

class FtsRebuildTest : public LibraryTest {
 protected:
  // Assets written straight into the table with the given rowids, then the
  // rebuild forgotten so that the next open runs it.
  void seed(const std::vector<std::int64_t>& rowids) {
    // This first open creates the tables and records the rebuild as done on an empty library,
    // which is why the record has to be deleted further down.
    auto db = open_db();
    auto tx = sqlite::Transaction::begin(db);
    for (std::int64_t rowid : rowids) {
      const std::string id = "a" + std::to_string(rowid);
      ASSERT_TRUE(db.run("INSERT INTO assets (rowid, id, file_name, metadata_json) VALUES (?1, ?2, ?3, ?4)", rowid, id,
                         "file " + id + ".png", R"({"content":"hello"})"));
    }
    ASSERT_TRUE(tx->commit());
    // Emptying the index removes whatever the inserts above may have put there, so rows found
    // later come from the rebuild.
    ASSERT_TRUE(db.execute_script("DELETE FROM asset_fts; DELETE FROM migrations WHERE id = 'asset-fts5-trigram-v1'"));
    forget_checked_databases();
  }
};

TEST_F(FtsRebuildTest, IndexesEveryRowAcrossBatchesAndSparseRowids) {
  std::vector<std::int64_t> rowids;
  // 1234 rows without gaps and two far beyond them, 1236 in all. The gaps from 1234 to 10000 and
  // on to 20000 catch a rebuild that takes an empty stretch of rowids for the end of the table.
  for (std::int64_t i = 1; i <= 1234; ++i) rowids.push_back(i);
  rowids.push_back(10'000);
  rowids.push_back(20'000);
  seed(rowids);
  auto db = open_db();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts"), 1236);
  // An index row must carry the rowid of its asset. Equal counts alone would not show rows
  // attached to the wrong asset.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts JOIN assets ON assets.rowid = asset_fts.rowid "
                          "WHERE assets.id = asset_fts.asset_id"),
            1236);
  // The trigram tokenizer matches any run of at least three characters, so ell is found in the
  // middle of hello, which every seeded row has as content.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts WHERE asset_fts MATCH '\"ell\"'"), 1236);
  EXPECT_EQ(query_text(db, "SELECT status FROM migrations WHERE id = 'asset-fts5-trigram-v1'"), "success");
}

TEST_F(FtsRebuildTest, ConcurrentOpensIndexEachAssetOnce) {
  std::vector<std::int64_t> rowids;
  for (std::int64_t i = 1; i <= 3000; ++i) rowids.push_back(i);
  seed(rowids);
  std::vector<std::thread> openers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 4; ++i) {
    // Four opens meet a file whose rebuild is due. Failures are counted in an atomic and checked
    // after the join, on the test's own thread.
    openers.emplace_back([&] {
      if (!open_library_db(env())) ++failures;
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(failures, 0);
  auto db = open_db();
  // The two counts belong together: an asset indexed twice raises the first above 3000, and a
  // duplicate that hides a missing asset lowers the second below it.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts"), 3000);
  EXPECT_EQ(query_int(db, "SELECT COUNT(DISTINCT asset_id) FROM asset_fts"), 3000);
}

TEST(LibrarySchema, DefaultFolderObjectAndEmptyMetadata) {
  // The expected text is parsed first, so JSON values are compared, not spacing or key order.
  EXPECT_EQ(default_folder_object("f1", "Travel"), testing::json(R"({"color":"#10b981","id":"f1","name":"Travel"})"));
  EXPECT_EQ(empty_metadata_text(), "{}");
}

}  // namespace
}  // namespace velmora::library
