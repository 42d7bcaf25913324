/*
 * Calls single repair steps of the start-up work directly on rows written by hand, and checks both
 * the counts they return and the rows they leave. RepairTest opens a current, empty library first,
 * so the steps that ran in that open found nothing to do and the test's rows meet just the step
 * under test. The groups cover embedded pictures, legacy items and folders, canvas-only visibility
 * and, last, the whole late reconciliation with its record and backup. That last one takes env()
 * and reads JSON files from the data folder, while the others work on db_.
 */
#include "library/asset_rows.hpp"
#include "library/migration/embedded_sources.hpp"
#include "library/migration/late_repairs.hpp"
#include "library/migration/legacy_reconciliation.hpp"
#include "library/migration/migration_records.hpp"
#include "library/startup_migrations.hpp"
#include "library_fixture.hpp"

namespace velmora::library::migration {
namespace {

using testing::json;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

class RepairTest : public LibraryTest {
 protected:
  void SetUp() override { db_ = open_db(); }
  // Both strings are pasted into the SQL as they are, so text values bring their own quotes and
  // NULL goes without.
  void asset(const std::string& columns, const std::string& values) {
    ASSERT_TRUE(db_.execute_script("INSERT INTO assets (" + columns + ") VALUES (" + values + ")"));
  }
  // The cast brings numbers and text into one form, and a NULL comes back as the word NULL. Any
  // NULL inside a || expression makes the whole answer NULL.
  std::string of(const std::string& id, const std::string& expression) {
    return query_text(db_, "SELECT COALESCE(CAST(" + expression + " AS TEXT), 'NULL') FROM assets WHERE id = '" + id + "'");
  }
  sqlite::Connection db_;
};

// ---- embedded pictures to files ----

class EmbeddedSourcesTest : public RepairTest {
 protected:
  std::vector<std::pair<std::string, std::string>> stored;
  // Stands in for the real storage: it notes each call in stored and returns a path made from the
  // name, without writing a file. It holds a pointer to the fixture and must not outlive it.
  DataUrlStore store() {
    return [this](std::string_view name, std::string_view url) -> core::Result<std::string> {
      stored.emplace_back(name, url);
      return "/uploads/" + std::string(name);
    };
  }
  // deleted is raw SQL, so "5" is a deletion time and the default leaves the row live. item_json
  // sits inside single quotes and must contain none.
  void item(const std::string& id, const std::string& type, const std::string& item_json, const char* deleted = "NULL") {
    asset("id, library_id, file_type, deleted_at, metadata_json",
          "'" + id + "', 'default', '" + type + "', " + deleted + ", '" + item_json + "'");
  }
};

TEST_F(EmbeddedSourcesTest, MovesPicturesOutOfItems) {
  // Of these five items two are moved. p has a trailing space in its path, which is trimmed before
  // storing. u has an ordinary path, but its url is embedded. caps stays because the prefix is
  // matched in lower case, gone because it is deleted, and doc because its type is file.
  item("p", "image", R"({"id":"p","name":"Cat.png","type":"image","path":"data:image/png;base64,AAAA ","sourceUrl":"data:image/png;base64,AAAA","originalUrl":"http://o"})");
  item("u", "image", R"({"id":"u","type":"image","path":"C:\\f.png","url":"data:image/gif;base64,BBBB"})");
  item("caps", "image", R"({"id":"caps","type":"image","path":"DATA:IMAGE/png;base64,CCCC"})");
  item("gone", "image", R"({"id":"gone","path":"data:image/png;base64,DDDD"})", "5");
  item("doc", "file", R"({"id":"doc","path":"data:image/png;base64,EEEE"})");
  auto moved = move_embedded_sources_to_files(db_, store(), env());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 2);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], std::make_pair(std::string("Cat.png"), std::string("data:image/png;base64,AAAA")));
  // Item u has no name, so the store is given a fixed one. The extension is png even though the
  // data is a gif.
  EXPECT_EQ(stored[1].first, "embedded_image.png");
  // No embedded sourceUrl is left; the column falls back to originalUrl.
  EXPECT_EQ(of("p", "json_extract(metadata_json, '$.path') || '|' || "
                    "COALESCE(json_type(metadata_json, '$.sourceUrl'), 'gone') || '|' || source_url"),
            "/uploads/Cat.png|gone|http://o");
  EXPECT_EQ(of("u", "json_extract(metadata_json, '$.path') || '|' || COALESCE(json_type(metadata_json, '$.url'), 'gone')"),
            "/uploads/embedded_image.png|gone");
  // The items now hold /uploads/ paths, which no longer look embedded, so the step can be repeated
  // without effect.
  EXPECT_EQ(*move_embedded_sources_to_files(db_, store(), env()), 0);  // nothing left to move
}

// ---- late reconciliation of legacy leftovers ----

class ReconcileTest : public RepairTest {
 protected:
  ReconcileCounts reconcile(const char* items, const char* folders = "[]") {
    const core::Json item_list = json(items);
    const core::Json folder_list = json(folders);
    // 900 is the time the step writes as updated_at. An error is reported by the EXPECT_TRUE
    // below, and zero counts are returned so that the test can go on.
    auto counts = reconcile_legacy_items(db_, JsonList(item_list.begin(), item_list.end()),
                                         JsonList(folder_list.begin(), folder_list.end()), 900);
    EXPECT_TRUE(counts) << counts.error();
    return counts.value_or(ReconcileCounts{});
  }
};

TEST_F(ReconcileTest, KnownAssetsGetTheirFolderAndUnknownItemsAreInserted) {
  // live has no folder yet, filed sits in a folder that does not exist, and dead and twin share
  // the hash dup, with dead already deleted.
  asset("id, file_path, hash, folder_id, metadata_json", "'live', 'c:\\photos\\a.png', 'abc', NULL, '{\"id\":\"live\"}'");
  asset("id, file_path, folder_id, metadata_json", "'filed', '/x.png', 'f9', '{\"id\":\"filed\"}'");
  asset("id, hash, deleted_at, metadata_json", "'dead', 'dup', 1, '{}'");
  asset("id, hash, metadata_json", "'twin', 'dup', '{\"id\":\"twin\"}'");
  // Item by item: the first matches live by path after trimming and ignoring case, and sets f1.
  // The second finds live by hash, but its folder f1 is kept. The third names a deleted row, which
  // stays deleted. The fourth belongs to dead, so twin gets nothing. The fifth leaves filed's own
  // folder f9. The last three are inserts: new2 is not merged with new1 despite the equal path,
  // and the second new1 replaces the first's name. That makes 8 processed and 3 inserted.
  const auto counts = reconcile(
      R"([{"path":" C:\\Photos\\A.PNG ","folderId":" f1 "},{"hash":"ABC","folderId":"f2"},{"id":"dead"},)"
      R"({"hash":"dup","folderId":"f1"},{"path":"/x.png","hash":"abc","folderId":"f1"},{"id":"new1","path":"/n"},)"
      R"({"id":"new2","path":"/n"},{"id":"new1","name":"again"}])",
      R"([{"id":"f1","name":"One"}])");
  EXPECT_EQ(counts.processed, 8);
  EXPECT_EQ(counts.inserted, 3);
  EXPECT_EQ(of("live", "folder_id || '|' || updated_at || '|' || json_extract(metadata_json, '$.folderId')"), "f1|900|f1");
  EXPECT_EQ(of("twin", "folder_id"), "NULL");  // the deleted row owns "dup"
  EXPECT_EQ(of("dead", "deleted_at"), "1");
  EXPECT_EQ(of("new1", "file_name"), "again");
  // f9 names no folder: the clean-up takes it away.
  EXPECT_EQ(of("filed", "folder_id || json_type(metadata_json, '$.folderId')"), "NULL");
  EXPECT_EQ(query_text(db_, "SELECT id || ':' || sort_order FROM folders"), "f1:0");
}

TEST_F(ReconcileTest, FolderFromAnUnknownFolderIsClearedAgain) {
  asset("id, hash, metadata_json", "'a', 'h', '{\"id\":\"a\"}'");
  // The asset is found by hash and would take the folder, but no row in folders is called nowhere,
  // so the clean-up at the end leaves NULL.
  reconcile(R"([{"hash":"h","folderId":"nowhere"}])");
  EXPECT_EQ(of("a", "folder_id"), "NULL");
}

TEST_F(ReconcileTest, MissingFoldersGetRunningSortOrdersAndDeletedOnesStayDeleted) {
  ASSERT_TRUE(db_.execute_script("INSERT INTO folders (id, library_id, deleted_at) VALUES ('old', 'default', 3)"));
  asset("id, folder_id, metadata_json", "'in_old', 'old', '{\"id\":\"in_old\",\"folderId\":\"old\"}'");
  // Four cases: x is new and gets sort order 0; old exists as deleted and is not revived; the
  // entry without an id is skipped and uses up no number; y gets 1, and its deletedAt is not taken
  // over, so it is live.
  reconcile("[]", R"([{"id":"x","name":"X"},{"id":"old","name":"Old"},{"name":"no id"},{"id":"y","name":"Y","deletedAt":5}])");
  EXPECT_EQ(query_text(db_, "SELECT group_concat(id || ':' || COALESCE(sort_order, 'NULL') || ':' || COALESCE(deleted_at, 'live')) FROM "
                            "(SELECT * FROM folders ORDER BY id)"),
            "old:NULL:3,x:0:live,y:1:live");
  // A deleted folder counts as missing for the clean-up, so its asset loses the reference.
  EXPECT_EQ(of("in_old", "folder_id"), "NULL");
}

TEST_F(ReconcileTest, AnInsertWithoutIdFailsItsBatchAndSkipsTheCleanUp) {
  asset("id, folder_id, metadata_json", "'keep', 'nowhere', '{\"id\":\"keep\"}'");
  // The first item is valid by itself, but it shares a batch with one that has no id. The batch is
  // undone as a whole, which leaves keep as the single asset.
  const core::Json items = json(R"([{"id":"ok","path":"/1"},{"path":"/2"}])");
  auto counts = reconcile_legacy_items(db_, JsonList(items.begin(), items.end()), {}, 900);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(), "asset missing id");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM assets"), 1);
  // The clean-up would have cleared this unknown folder, so its survival shows that the run
  // stopped before it.
  EXPECT_EQ(of("keep", "folder_id"), "nowhere");
}

// ---- canvas-only visibility ----

class VisibilityTest : public RepairTest {
 protected:
  // Puts the item under the key item in the node's JSON. The node id is made from the asset id, so
  // an asset can have one node per test.
  void node(const std::string& asset_id, const std::string& item_json) {
    ASSERT_TRUE(db_.run("INSERT INTO canvas_nodes (id, canvas_id, asset_id, metadata_json) VALUES (?1, 'c', ?2, ?3)",
                        "node-" + asset_id, asset_id, "{\"item\":" + item_json + "}"));
  }
  // folder is raw SQL: pass "'f'" with its quotes. davore_visible is not set, so each row starts
  // with the column's default, which is visible.
  void typed(const std::string& id, const std::string& type, const char* folder = "NULL", std::int64_t created = 10) {
    asset("id, file_type, folder_id, created_at, metadata_json",
          "'" + id + "', '" + type + "', " + folder + ", " + std::to_string(created) + ", '{}'");
  }
  std::string visible() {
    return query_text(db_, "SELECT group_concat(id) FROM (SELECT id FROM assets WHERE davore_visible = 1 ORDER BY id)");
  }
};

TEST_F(VisibilityTest, CanvasOnlyReferencesAreHiddenUnlessTheLegacyListNamesThem) {
  // Hidden are text1, img_blank_folder and file_in_folder, 3 in all. sourced stays because its
  // item has a sourceItemId, img_in_folder because it is an image in a real folder, and listed
  // because the legacy list names it once its id is trimmed. A folder of blanks counts as none,
  // and a folder does not save a plain file.
  typed("text1", "text");
  node("text1", R"({"id":"text1"})");
  typed("sourced", "text");
  node("sourced", R"({"id":"sourced","sourceItemId":"z"})");
  typed("img_in_folder", "image", "'f'");
  node("img_in_folder", R"({"id":"img_in_folder"})");
  typed("img_blank_folder", "image", "'  '");
  node("img_blank_folder", R"({"id":"img_blank_folder"})");
  typed("file_in_folder", "file", "'f'");
  node("file_in_folder", R"({"id":"file_in_folder"})");
  typed("listed", "text");
  node("listed", R"({"id":"listed"})");
  const core::Json items = json(R"([{"id":" listed "}])");
  auto hidden = repair_canvas_only_visibility(db_, JsonList(items.begin(), items.end()), std::nullopt);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, 3);
  EXPECT_EQ(visible(), "img_in_folder,listed,sourced");
  // The step keeps the legacy ids in a temporary table, which must be gone afterwards, as the
  // connection lives on.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'legacy_davore_asset_ids'"), 0);
}

TEST_F(VisibilityTest, StaleShortIdsOnlyWithItemsAndAKnownFileTime) {
  // Just ab12cd3 is stale: seven lower-case letters and digits, created no later than the file
  // time 100. The others each miss one point, namely upper case, a hyphen, and a creation time of
  // 101.
  typed("ab12cd3", "text", "NULL", 100);
  typed("AB12CD3", "text", "NULL", 100);
  typed("ab12-cd", "file", "NULL", 100);
  typed("zz99zz9", "file", "NULL", 101);
  const core::Json items = json(R"([{"id":"other"}])");
  const JsonList list(items.begin(), items.end());
  // Without legacy items, or without a file time, there is nothing to judge by and no asset is
  // hidden. The same rows give 1 when both are passed.
  EXPECT_EQ(*repair_canvas_only_visibility(db_, {}, 100), 0);
  EXPECT_EQ(*repair_canvas_only_visibility(db_, list, std::nullopt), 0);
  EXPECT_EQ(*repair_canvas_only_visibility(db_, list, 100), 1);
  EXPECT_EQ(visible(), "AB12CD3,ab12-cd,zz99zz9");
}

TEST_F(VisibilityTest, AFailureChangesNoFlag) {
  typed("text1", "text");
  node("text1", R"({"id":"text1"})");
  ASSERT_TRUE(db_.execute_script("CREATE TEMP TRIGGER refuse AFTER INSERT ON legacy_davore_asset_ids "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .error()
                  .size() > 0);  // the table does not exist yet: create it first
  // The repair fills a table of this name, so one made beforehand with a refusing trigger makes it
  // fail partway. Temporary objects belong to one connection, which is why this has to run on db_.
  ASSERT_TRUE(db_.execute_script("CREATE TEMP TABLE legacy_davore_asset_ids (id TEXT PRIMARY KEY); "
                                 "CREATE TEMP TRIGGER refuse AFTER INSERT ON legacy_davore_asset_ids "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // One legacy id is needed, as the trigger fires on an inserted row.
  const core::Json items = json(R"([{"id":"x"}])");
  auto hidden = repair_canvas_only_visibility(db_, JsonList(items.begin(), items.end()), std::nullopt);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "refused");
  // text1 is a canvas-only reference that a finished run would have hidden.
  EXPECT_EQ(visible(), "text1");
}

// ---- the late reconciliation run ----

class LateReconcileTest : public RepairTest {
 protected:
  // Puts the record into one line: status, total, processed, success and failed counts, error, and
  // 1 when start and finish times are equal, as they are while the manual clock stands still. The
  // outer COALESCE answers none when there is no record.
  std::string reconcile_row() {
    return query_text(db_, "SELECT COALESCE((SELECT status || '|' || total_count || '|' || processed_count || '|' || "
                           "success_count || '|' || failed_count || '|' || COALESCE(error, 'NULL') || '|' || "
                           "(started_at = finished_at) FROM migrations WHERE id = 'json-to-sqlite-v2-reconcile'), 'none')");
  }
  // A missing json_backups folder sets error and gives 0, which is how a run without a backup
  // looks.
  std::size_t backups() {
    std::error_code error;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir() / "json_backups", error);
         !error && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
};

TEST_F(LateReconcileTest, NothingToDoIsRecordedWithoutBackup) {
  ASSERT_TRUE(reconcile_late_json_assets(env()));
  EXPECT_EQ(reconcile_row(), "success|0|0|0|0|NULL|1");
  EXPECT_EQ(backups(), 0u);
}

TEST_F(LateReconcileTest, OnlyFoldersStillBacksUp) {
  write_json_file("davore_folders.json", json(R"([{"id":"f","name":"F"}])"));
  ASSERT_TRUE(reconcile_late_json_assets(env()));
  // Folders do not enter the counts, which are about items, yet a folder file alone is reason
  // enough for a backup.
  EXPECT_EQ(reconcile_row(), "success|0|0|0|0|NULL|1");
  EXPECT_EQ(backups(), 1u);
}

TEST_F(LateReconcileTest, CountsProcessedAndInserted) {
  asset("id, metadata_json", "'a1', '{\"id\":\"a1\"}'");
  write_json_file("davore_items.json", json(R"([{"id":"a1"},{"id":"n1"},{"id":"n2"}])"));
  clock().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(reconcile_late_json_assets(env()));
  // All three items are processed, but a1 is already stored, so the success count is 2: it counts
  // inserts.
  EXPECT_EQ(reconcile_row(), "success|3|3|2|0|NULL|1");
}

TEST_F(LateReconcileTest, AFailureIsRecordedAndReturned) {
  write_json_file("davore_items.json", json(R"([{"path":"/no/id"},{"path":"/also"}])"));
  auto done = reconcile_late_json_assets(env());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "asset missing id");
  // Neither item has an id. The whole list of 2 counts as failed with 0 processed, and the record
  // is kept although the inserts were undone. The caller gets the same text as the error column.
  EXPECT_EQ(reconcile_row(), "failed|2|0|0|2|asset missing id|1");
}

}  // namespace
}  // namespace velmora::library::migration
