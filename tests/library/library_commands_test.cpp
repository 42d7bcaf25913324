// The asset and migration commands through the real dispatcher, as the front
// end calls them.
#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "library/commands.hpp"
#include "core/json/parse.hpp"
#include "library/library_database.hpp"
#include "library/library_env.hpp"
#include "library/library_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::library {
namespace {

using test::Answer;
using test::TempDir;
using test::TestApp;

using testing::json;

class LibraryCommandsTest : public ::testing::Test {
 protected:
  // The application is created in the body, after dir_ exists, because its options need the path
  // of the directory.
  LibraryCommandsTest() {
    shell::AppOptions options = test::small_options();
    options.app_data_dir = dir_.path();
    app_ = std::make_unique<TestApp>(test::registry_of({&bind_library_commands}), std::move(options));
  }
  // Returns the answer as it is, for tests that expect a refusal; ok is for calls that must
  // succeed.
  Answer call(const std::string& command, std::string_view args = "{}") {
    return app_->call(command, json(args));
  }
  core::Json ok(const std::string& command, std::string_view args = "{}") { return app_->call_ok(command, json(args)); }
  void write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is closed at the end of the statement and the text is on
    // disk before the next command runs.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  // Points to the same directory as the application, so a test opens the very library.db that the
  // commands use.
  LibraryEnv env() const {
    LibraryEnv env{{}, velmora::test::kept(), {}, {}};
    env.app_data_dir = dir_.path();
    return env;
  }
  // Declared before app_ and therefore destroyed after it: the application is gone before its
  // directory is.
  TempDir dir_;
  std::unique_ptr<TestApp> app_;
};

TEST_F(LibraryCommandsTest, FreshLibraryListsNothingFromACurrentDatabase) {
  write("davore_items.json", "[]");
  // No database yet: the legacy files answer, and nothing is created.
  EXPECT_EQ(ok("list_assets", R"({"options":{}})"), json("[]"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "library.db"));
  // With a database, the SQLite library answers.
  (void)open_library_db(env());
  EXPECT_EQ(ok("list_assets", R"({"options":{}})"), json("[]"));
  auto db = *open_library_db(env());
  EXPECT_EQ(*db.query_value<std::int64_t>("PRAGMA user_version"), 10);
  EXPECT_EQ(*db.query_value<std::string>("PRAGMA journal_mode"), "wal");
}

TEST_F(LibraryCommandsTest, UpsertedAssetIsTaggedAndFoundByKeyword) {
  (void)open_library_db(env());
  // The command answers with the number of assets written. The remark "#red" becomes the tag
  // "red", without the hash sign.
  EXPECT_EQ(ok("upsert_assets", R"({"assets":[{"id":"a1","name":"Cat.PNG","type":"image","remarks":["#red"]}]})"), 1);
  const core::Json tags = ok("list_tags");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].at("name"), "red");
  const core::Json found = ok("list_assets", R"({"options":{"keyword":"cat"}})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("id"), "a1");
  EXPECT_EQ(ok("get_asset_by_id", R"({"id":"missing"})"), nullptr);
  // The count does not apply folderId: the asset is in no such folder and is still counted.
  EXPECT_EQ(ok("get_asset_count", R"({"options":{"folderId":"ignored"}})"), 1);
  EXPECT_EQ(ok("get_tag_asset_counts", R"({"libraryId":null})").size(), 1u);
  EXPECT_EQ(ok("get_asset_thumbnails", R"({"assetId":"a1"})"), json("[]"));
  EXPECT_EQ(ok("delete_asset", R"({"id":"a1"})"), true);
  // a1 is already deleted and the other id is blank, so nothing is removed and the answer is 0,
  // not an error.
  EXPECT_EQ(ok("delete_assets_batch", R"({"ids":["a1"," "]})"), 0);
}

TEST_F(LibraryCommandsTest, PagingIsClampedAndIntegersAreStrict) {
  (void)open_library_db(env());
  std::string assets = "[";
  // 1005 assets are five more than the largest page, so a limit of 5000 visibly stops at 1000. At
  // the other end, a limit of 0 is raised to 1.
  for (int i = 0; i < 1005; ++i) assets += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + "\"}";
  EXPECT_EQ(ok("upsert_assets", R"({"assets":)" + assets + "]}"), 1005);
  EXPECT_EQ(ok("list_assets", R"({"options":{"limit":5000}})").size(), 1000u);
  EXPECT_EQ(ok("list_assets", R"({"options":{"limit":0}})").size(), 1u);
  // 3.0 is refused although its value is whole: the number must be written as an integer.
  const Answer refused = call("list_assets", R"({"options":{"limit":3.0}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("options"), std::string::npos) << refused.error();
  EXPECT_FALSE(call("list_assets", R"({"options":{"rating":"3"}})").ok);
  // Options may also be given as an array, by position. Two entries are accepted and the rest take
  // their defaults, but thirteen are refused.
  EXPECT_TRUE(call("list_assets", R"({"options":["default","all"]})").ok);
  EXPECT_FALSE(call("list_assets", R"({"options":[1,2,3,4,5,6,7,8,9,10,11,12,13]})").ok);
  EXPECT_FALSE(call("list_assets").ok);  // options is required
}

TEST_F(LibraryCommandsTest, ArgumentRecordsAreReadStrictly) {
  (void)open_library_db(env());
  ok("upsert_assets", R"({"assets":[{"id":"a"}]})");
  // A fraction for rating and null for the clear flag are refused, while the unknown key "extra"
  // in the next patch is ignored.
  EXPECT_FALSE(call("update_asset", R"({"id":"a","patch":{"rating":4.5}})").ok);
  EXPECT_FALSE(call("update_asset", R"({"id":"a","patch":{"clear_inspiration_analysis_failure":null}})").ok);
  EXPECT_EQ(ok("update_asset", R"({"id":"a","patch":{"name":"x","extra":1}})").at("name"), "x");
  // The entry has ids but no patch. The whole call is refused before anything is stored.
  EXPECT_FALSE(call("update_assets_batch", R"({"updates":[{"ids":["a"]}]})").ok);
  EXPECT_EQ(ok("get_asset_by_id", R"({"id":"a"})").at("name"), "x");  // the refused batch changed nothing
  // Without a target folder the call is still valid; no asset is in f, so it moves 0.
  EXPECT_EQ(ok("move_assets_from_folders", R"({"sourceFolderIds":["f"]})"), 0);
}

TEST_F(LibraryCommandsTest, FolderCommandsTakeBothKeyStyles) {
  (void)open_library_db(env());
  ok("replace_folders", R"({"folders":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})");
  EXPECT_EQ(ok("list_folders").size(), 2u);
  EXPECT_EQ(ok("list_folders", R"({"libraryId":null})").size(), 2u);
  // The snake_case keys work like the camelCase ones used further down. The answer is the folder
  // list, in which b is second.
  const core::Json moved = ok("move_folders", R"({"options":{"folder_ids":["b"],"new_parent_id":"a"}})");
  EXPECT_EQ(moved[1].at("parentId"), "a");
  ok("move_folders", R"({"options":{"folderIds":["b"],"newParentId":null}})");
  // Both spellings name one field, so giving both is an error and neither value wins.
  const Answer both = call("move_folders", R"({"options":{"folderIds":["b"],"folder_ids":["a"]}})");
  EXPECT_FALSE(both.ok);
  EXPECT_NE(both.error().find("duplicate field"), std::string::npos) << both.error();
  EXPECT_EQ(call("move_folders", R"({"options":{}})").error(), "folder_ids cannot be empty");
}

TEST_F(LibraryCommandsTest, JsonModeServesReadsAndRefusesWrites) {
  (void)open_library_db(env());
  // The database already exists here, so it is this file alone that switches the commands back to
  // the JSON files.
  write("library_storage_mode.txt", "json");
  write("davore_items.json", R"([{"id":"a1","type":"image"}])");
  EXPECT_EQ(call("delete_asset", R"({"id":"a1"})").error(),
            "JSON repository is read-only for command deletes; use legacy save_items for rollback mode");
  // Even an empty list is refused: the mode is what counts, not whether there is something to
  // write.
  EXPECT_EQ(call("upsert_assets", R"({"assets":[]})").error(),
            "JSON repository is read-only for command upserts; use legacy save_items for rollback mode");
  EXPECT_EQ(ok("get_asset_count", R"({"options":{}})"), 1);
  // The one image has no analysis data, so it is counted in the total and in none of the other
  // three.
  EXPECT_EQ(ok("get_inspiration_analysis_counts"), json(R"({"total":1,"analyzed":0,"waitingRetry":0,"skipped":0})"));
  EXPECT_EQ(ok("get_assets_in_viewport", R"({"options":["default",0,0,10,10]})"), json("[]"));
}

// Goes through the full cycle in order: status without a database, automatic migration of three
// items, rollback, and the explicit migration that ends the forced JSON mode.
TEST_F(LibraryCommandsTest, MigrationRollbackAndStatus) {
  const core::Json before = ok("get_migration_status");
  EXPECT_EQ(before.at("status"), "not_started");
  EXPECT_EQ(before.at("mode"), "json");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "library.db"));
  write("davore_items.json", R"([{"id":"a"},{"id":"b"},{"id":"c"}])");
  const core::Json migrated = ok("ensure_sqlite_asset_library");
  EXPECT_EQ(migrated.at("mode"), "sqlite");
  EXPECT_EQ(migrated.at("status"), "success");
  EXPECT_EQ(migrated.at("totalCount"), 3);
  EXPECT_EQ(ok("list_assets", R"({"options":{}})").size(), 3u);
  const core::Json rolled_back = ok("rollback_to_json_mode");
  EXPECT_EQ(rolled_back.at("mode"), "json");
  EXPECT_EQ(rolled_back.at("jsonModeForced"), true);
  EXPECT_EQ(ok("migrate_json_to_sqlite").at("mode"), "sqlite");
}

}  // namespace
}  // namespace velmora::library
