/*
 * Runs the move of a JSON library into SQLite, and the way back, against real files in a test
 * directory. A test writes the legacy files, calls an entry point, then compares the returned
 * status with the row in the migrations table, the imported rows and library_storage_mode.txt.
 * That mode file is the state the entry points share: a migration with failures leaves "json" in
 * it, a successful one removes it, and ensuring only reports while it forces JSON. Triggers
 * created before a run make single steps visible or make them fail.
 */
#include "library/library_database.hpp"
#include "library/migration/json_to_sqlite.hpp"
#include "library/migration/library_migration.hpp"
#include "library/migration/migration_records.hpp"
#include "library/storage_mode.hpp"
#include "library_fixture.hpp"

namespace velmora::library::migration {
namespace {

using testing::json;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

// Records which pictures the embedded-source repair stored.
struct FakeUploads {
  // Holds successful calls only. Its size numbers the returned paths, so a failed call uses up no
  // number.
  std::vector<std::string> names;
  bool fail = false;
  // The returned callable captures this, so the object must outlive it. It reads fail when it is
  // called, not when it is made.
  DataUrlStore store() {
    return [this](std::string_view name, std::string_view) -> core::Result<std::string> {
      if (fail) return core::fail("cannot decode");
      names.emplace_back(name);
      // The size is taken after the name was added, so a first picture called "e" gets
      // "/uploads/1_e".
      return "/uploads/" + std::to_string(names.size()) + "_" + std::string(name);
    };
  }
};

class JsonMigrationTest : public LibraryTest {
 protected:
  // Calls make with 0 to count - 1 and parses each returned text, so make must return one complete
  // JSON value.
  void write_items(std::size_t count, const std::function<std::string(std::size_t)>& make) {
    core::Json items = core::Json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back(json(make(i)));
    write_json_file("davore_items.json", items);
  }
  // Gives status|total|processed|success|failed|error as one string, or "none" when the id has no
  // row. The inner COALESCE is needed because joining a NULL error with || would turn the whole
  // string into NULL. The id is pasted into the SQL, so pass plain ids without quotes.
  std::string row(std::string_view id) {
    auto db = open_db();
    return query_text(db, "SELECT COALESCE((SELECT status || '|' || total_count || '|' || processed_count || '|' || "
                          "success_count || '|' || failed_count || '|' || COALESCE(error, 'NULL') FROM migrations "
                          "WHERE id = '" + std::string(id) + "'), 'none')");
  }
  // The error_code form of the iterator yields an empty range when the directory does not exist,
  // so no backups gives an empty list instead of an exception.
  std::vector<std::filesystem::path> json_backups() {
    std::vector<std::filesystem::path> dirs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir() / "json_backups", error)) dirs.push_back(entry.path());
    return dirs;
  }
  FakeUploads uploads;
};

// With no items file the run still counts as a success: it makes one backup directory, records the
// late reconciliation with zero counts and removes the file that forced JSON mode.
TEST_F(JsonMigrationTest, EmptyLegacyLibraryMigratesToSqlite) {
  write_file("library_storage_mode.txt", "json");
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->mode, "sqlite");
  EXPECT_EQ(status->status, "success");
  EXPECT_EQ(status->total_count, 0);
  EXPECT_FALSE(status->json_mode_forced);
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
  EXPECT_EQ(row(kLateReconcileId), "success|0|0|0|0|NULL");
  EXPECT_EQ(json_backups().size(), 1u);
}

// 250 items are enough for two full batches of 100 and a last one of 50, so both the batch limit
// and the remainder are covered.
TEST_F(JsonMigrationTest, ItemsFoldersAndCanvasMoveInBatches) {
  write_items(250, [](std::size_t i) {
    return R"({"id":"a)" + std::to_string(i) + R"(","name":"n)" + std::to_string(i) + R"(.png","folderId":"f1","remarks":["#t"]})";
  });
  write_json_file("davore_folders.json", json(R"([{"id":"f1","name":"One"},{"id":"f2","name":"Two","parentId":"f1"}])"));
  // c1 carries both spellings of the depth. The fractional zIndex 2.5 is passed over and the whole
  // z_index 4 is stored; c2 has neither and gets 0. The asset id comes from the nested item, here
  // a7.
  write_json_file("davore_canvas.json", json(R"({"items":[{"id":"c1","zIndex":2.5,"z_index":4,"item":{"id":"a7"}},{"id":"c2"}]})"));
  {
    // Every write of the progress row is noted, to see the batches.
    auto db = open_db();
    // The triggers must exist before the run and need the migrations table, which is why the
    // database is opened first. They name the migration by its literal id; if kJsonToSqliteId
    // changed without them, the log would stay empty.
    ASSERT_TRUE(db.execute_script(
        "CREATE TABLE progress_log (status TEXT, processed INTEGER);"
        "CREATE TRIGGER progress_insert AFTER INSERT ON migrations WHEN NEW.id = 'json-to-sqlite-v1' "
        "BEGIN INSERT INTO progress_log VALUES (NEW.status, NEW.processed_count); END;"
        "CREATE TRIGGER progress_update AFTER UPDATE ON migrations WHEN NEW.id = 'json-to-sqlite-v1' "
        "BEGIN INSERT INTO progress_log VALUES (NEW.status, NEW.processed_count); END;"));
  }
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->success_count, 250);
  EXPECT_EQ(row(kJsonToSqliteId), "success|250|250|250|0|NULL");
  auto db = open_db();
  // The row is written at the start with 0, after each batch, and once more for the final status.
  // That last write is separate, so 250 appears twice.
  EXPECT_EQ(query_text(db, "SELECT group_concat(status || ':' || processed, ' ') FROM progress_log"),
            "running:0 running:100 running:200 running:250 success:250");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM assets WHERE folder_id = 'f1'"), 250);
  // Every item has the single remark "#t", so there is one tag link for each asset.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_tags"), 250);
  // sort_order follows the position in the legacy list when a folder gives none: f1 gets 0 and f2
  // gets 1.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id || ':' || sort_order || ':' || COALESCE(parent_id, '-')) FROM folders"),
            "f1:0:-,f2:1:f1");
  EXPECT_EQ(query_text(db, "SELECT asset_id || ':' || z_index FROM canvas_nodes WHERE id = 'c1'"), "a7:4");
  EXPECT_EQ(query_int(db, "SELECT z_index FROM canvas_nodes WHERE id = 'c2'"), 0);
  // The legacy files are only read.
  EXPECT_EQ(json(read_file("davore_items.json")).size(), 250u);
}

// One bad item does not stop the run: the others are imported, but the run as a whole fails and
// JSON stays the mode in use.
TEST_F(JsonMigrationTest, ARefusedItemIsLoggedAndKeepsTheJsonMode) {
  write_items(4, [](std::size_t i) {
    // An id of blanks counts as missing. The path has blanks around it to show that the error log
    // keeps it as it was written.
    if (i == 2) return std::string(R"({"id":"   ","path":" /raw/path "})");
    return R"({"id":"a)" + std::to_string(i) + R"("})";
  });
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "migration preserved JSON mode because 1 assets failed to import");
  EXPECT_EQ(read_file("library_storage_mode.txt"), "json");
  // All 4 items were processed, 3 of them stored and 1 refused, so processed equals success plus
  // failed.
  EXPECT_EQ(row(kJsonToSqliteId), "failed|4|4|3|1|migration preserved JSON mode because 1 assets failed to import");
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT id || '|' || status || '|' || total_count FROM import_logs"),
            "migration-error-1700000000000|migration|4");
  // The error id is the log id plus the item's position counted from one: index 2 gives "-3".
  EXPECT_EQ(query_text(db, "SELECT id || '|' || file_path || '|' || reason FROM import_errors"),
            "migration-error-1700000000000-3| /raw/path |asset missing id");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM assets"), 3);  // committed batches stay
}

// Each item must be stored whole or not at all, including its row in the search index.
TEST_F(JsonMigrationTest, AFailingItemLeavesNoneOfItsRows) {
  // The thumbnail write of one item fails after its asset row was written.
  {
    auto db = open_db();
    // RAISE(ABORT) undoes only the statement that fired it and keeps the transaction open. The
    // asset row written before it therefore disappears only if the migration itself rolls the item
    // back.
    ASSERT_TRUE(db.execute_script("CREATE TRIGGER refuse_thumbnail BEFORE INSERT ON thumbnails "
                                  "WHEN NEW.path = 'bad.png' BEGIN SELECT RAISE(ABORT, 'thumbnail refused'); END"));
  }
  write_items(3, [](std::size_t i) {
    return R"({"id":"a)" + std::to_string(i) + R"(","thumbnail":")" + (i == 1 ? "bad" : "ok") + R"(.png"})";
  });
  ASSERT_FALSE(run_json_to_sqlite_migration(env()));
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM assets"), "a0,a2");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM asset_fts"), 2);
  // The text raised by the database is logged as the reason, without any wording added.
  EXPECT_EQ(query_text(db, "SELECT reason FROM import_errors"), "thumbnail refused");
}

// The test clock stands still between the runs, so both logs would get the same id from the time
// alone. The second run adds "-2" to its log id, and the item position follows, giving "-2-1". The
// item "ok" is imported again without counting as a failure.
TEST_F(JsonMigrationTest, TwoFailedRunsInOneMillisecondKeepTheirOwnLogs) {
  write_items(2, [](std::size_t i) { return i == 0 ? std::string("{}") : std::string(R"({"id":"ok"})"); });
  ASSERT_FALSE(run_json_to_sqlite_migration(env()));
  auto second = run_json_to_sqlite_migration(env());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "migration preserved JSON mode because 1 assets failed to import");
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT group_concat(id, ' ') FROM (SELECT id FROM import_errors ORDER BY id)"),
            "migration-error-1700000000000-1 migration-error-1700000000000-2-1");
}

// Both items import without an error but share one row. Only the count afterwards notices it: 1
// asset in the table against 2 in the file. The check asks for at least the expected number, so
// additional rows would pass.
TEST_F(JsonMigrationTest, DuplicateIdsFailTheValidation) {
  write_items(2, [](std::size_t) { return std::string(R"({"id":"same"})"); });
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "validation failed: sqlite assets 1, expected at least 2; folders 0, expected at least 0");
  EXPECT_TRUE(is_json_mode_forced(env()));
}

// Unlike a bad item, a bad folder fails the whole run. The row then counts both assets as failed
// and none as processed, although nothing is wrong with them.
TEST_F(JsonMigrationTest, AFolderWithoutIdFailsTheWholeBody) {
  write_items(2, [](std::size_t i) { return R"({"id":"a)" + std::to_string(i) + R"("})"; });
  write_json_file("davore_folders.json", json(R"([{"name":"no id"}])"));
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "folder missing id");
  EXPECT_EQ(row(kJsonToSqliteId), "failed|2|0|0|2|folder missing id");
  EXPECT_TRUE(is_json_mode_forced(env()));
}

// Only the canvas file is forgiven in this way; a damaged items file makes the run fail.
TEST_F(JsonMigrationTest, DamagedCanvasFileCountsAsEmpty) {
  write_items(1, [](std::size_t) { return std::string(R"({"id":"a"})"); });
  write_file("davore_canvas.json", "{oops");
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->status, "success");
  EXPECT_EQ(status->success_count, 1);
  EXPECT_EQ(row(kJsonToSqliteId), "success|1|1|1|0|NULL");
  auto db = open_db();
  EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM assets"), "a");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM canvas_nodes"), 0);
  EXPECT_EQ(read_file("davore_canvas.json"), "{oops");  // read, never repaired
}

// The run fails without writing a mode file, so a damaged items file does not force JSON mode, in
// contrast to a run that fails while importing.
TEST_F(JsonMigrationTest, DamagedItemsFileLeavesTheModeAlone) {
  write_file("davore_items.json", "[");
  auto status = run_json_to_sqlite_migration(env());
  ASSERT_FALSE(status);
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
}

// Asking for the status must have no side effects. The whole encoded object is compared, so a
// renamed or additional key fails here too.
TEST_F(JsonMigrationTest, StatusWithoutDatabaseCreatesNone) {
  auto status = get_migration_status(env());
  ASSERT_TRUE(status);
  EXPECT_EQ(core::encode_json(*status),
            json(R"({"mode":"json","databasePath":")" + (dir() / "library.db").string() +
                 R"(","databaseExists":false,"jsonModeForced":false,"status":"not_started","totalCount":0,)"
                 R"("processedCount":0,"successCount":0,"failedCount":0,"currentFile":null,"error":null,)"
                 R"("startedAt":null,"finishedAt":null})"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "library.db"));
}

// Opening the database creates it with its tables but without a migration row. That state is
// reported as "schema_ready", while "not_started" stands for no database.
TEST_F(JsonMigrationTest, StatusOfADatabaseWithoutMigrationRecord) {
  (void)open_db();
  write_file("library_storage_mode.txt", "json");
  auto status = get_migration_status(env());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->mode, "json");
  EXPECT_EQ(status->status, "schema_ready");
  EXPECT_TRUE(status->database_exists);
  EXPECT_TRUE(status->json_mode_forced);
}

// With nothing to import, the migrations are still recorded as successful with zero counts, and a
// mode file that says "sqlite" is removed.
TEST_F(JsonMigrationTest, EnsureOnANewInstallationMarksBothMigrations) {
  write_file("library_storage_mode.txt", "sqlite");
  auto status = ensure_sqlite_asset_library(env(), uploads.store());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->status, "success");
  EXPECT_EQ(status->mode, "sqlite");
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
  EXPECT_EQ(row(kJsonToSqliteId), "success|0|0|0|0|NULL");
  EXPECT_EQ(row(kCanvasOnlyVisibilityId), "success|0|0|0|0|NULL");
  EXPECT_EQ(row(kEmbeddedSourcesId), "success|0|0|0|0|NULL");
}

// The order of the calls is the point: ensure migrates, rollback forces JSON, a second ensure must
// respect that, and only the explicit migration lifts it.
TEST_F(JsonMigrationTest, EnsureMigratesALegacyLibraryAndRollbackSwitchesBack) {
  write_items(3, [](std::size_t i) { return R"({"id":"a)" + std::to_string(i) + R"(","type":"image"})"; });
  auto status = ensure_sqlite_asset_library(env(), uploads.store());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->mode, "sqlite");
  EXPECT_EQ(status->status, "success");
  EXPECT_EQ(status->total_count, 3);
  auto rolled_back = rollback_to_json_mode(env());
  ASSERT_TRUE(rolled_back);
  EXPECT_EQ(rolled_back->mode, "json");
  EXPECT_TRUE(rolled_back->json_mode_forced);
  // While the mode is forced, ensuring only reports.
  auto reported = ensure_sqlite_asset_library(env(), uploads.store());
  ASSERT_TRUE(reported) << reported.error();
  EXPECT_EQ(reported->mode, "json");
  EXPECT_TRUE(is_json_mode_forced(env()));
  // The explicit migration is the way back.
  auto migrated = migrate_json_to_sqlite(env());
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(migrated->mode, "sqlite");
  EXPECT_FALSE(is_json_mode_forced(env()));
}

// The database holds x and y, the legacy file x and late. The reconciliation looks at 2 items and
// adds only late, hence "success|2|2|1|0": an item that is already there is neither a success nor
// a failure.
TEST_F(JsonMigrationTest, EnsureOnADatabaseThatHoldsAssetsMarksItMigrated) {
  {
    auto db = open_db();
    ASSERT_TRUE(db.execute_script("INSERT INTO assets (id, library_id, metadata_json) VALUES "
                                  "('x', 'default', '{\"id\":\"x\"}'), ('y', 'default', '{\"id\":\"y\"}')"));
  }
  write_items(2, [](std::size_t i) { return i == 0 ? std::string(R"({"id":"x"})") : std::string(R"({"id":"late"})"); });
  // Any content that does not force JSON will do here; the file is removed all the same.
  write_file("library_storage_mode.txt", "no");
  auto status = ensure_sqlite_asset_library(env(), uploads.store());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(row(kJsonToSqliteId), "success|2|2|2|0|NULL");
  EXPECT_EQ(row(kLateReconcileId), "success|2|2|1|0|NULL");
  EXPECT_EQ(status->success_count, 1);  // the reconciliation row reports
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
}

// A failed repair must not make ensuring fail. It prints one line to stderr and records no row,
// and without a row the next call tries again.
TEST_F(JsonMigrationTest, AFailedEmbeddedSourceRepairIsRetriedNextTime) {
  {
    auto db = open_db();
    // The path holds the picture itself as a data URL, which is what the repair hands to the
    // store.
    ASSERT_TRUE(db.execute_script(
        "INSERT INTO assets (id, library_id, file_type, metadata_json) VALUES "
        "('e', 'default', 'image', '{\"id\":\"e\",\"type\":\"image\",\"path\":\"data:image/png;base64,AAAA\"}')"));
  }
  uploads.fail = true;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ensure_sqlite_asset_library(env(), uploads.store()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[DavoreMigration] embedded asset source repair will retry: cannot decode\n");
  EXPECT_EQ(row(kEmbeddedSourcesId), "none");
  uploads.fail = false;
  ASSERT_TRUE(ensure_sqlite_asset_library(env(), uploads.store()));
  EXPECT_EQ(row(kEmbeddedSourcesId), "success|1|1|1|0|NULL");
}

}  // namespace
}  // namespace velmora::library::migration
