/*
 * Checks the repository that keeps a library in plain JSON files, and the helper functions that
 * interpret the loosely typed values in them. Repository tests write a file, call a method on a
 * new repository object and then read the file back, so the files are the only state carried from
 * call to call. Folder changes are read-modify-write cycles over the whole list, while asset and
 * canvas writes are refused. The tests of the helpers work on values in memory and need no
 * directory.
 */
#include <thread>

#include "library/json_asset_repository.hpp"
#include "library/legacy_json.hpp"
#include "library_fixture.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::LibraryTest;

class JsonRepositoryTest : public LibraryTest {
 protected:
  // Builds a new object for each call, so a result can depend only on what is on disk.
  JsonAssetRepository repo() { return JsonAssetRepository(env()); }
  // Lists the ids in file order, each followed by ";". Deleted folders are included, because they
  // stay in the file.
  std::string folder_ids_on_disk() {
    std::string text;
    for (const auto& folder : json(read_file("davore_folders.json"))) {
      text += folder.at("id").get<std::string>() + ";";
    }
    return text;
  }
  // Finds files whose name contains ".tmp". An empty result shows that a write left no temporary
  // file behind.
  std::vector<std::string> temp_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (entry.path().filename().string().find(".tmp") != std::string::npos) names.push_back(entry.path().filename());
    }
    return names;
  }
};

// Three cases are kept apart: a missing file and valid JSON of the wrong type both read as empty,
// but text that does not parse is an error that tells the line.
TEST_F(JsonRepositoryTest, MissingFilesReadAsEmptyAndDamagedOnesFail) {
  EXPECT_TRUE(repo().list_assets({})->empty());
  EXPECT_TRUE(repo().list_folders(std::nullopt)->empty());
  EXPECT_EQ(repo().debug_get_all_canvas_nodes({})->at("count"), 0);
  write_file("davore_items.json", R"({"not":"an array"})");
  EXPECT_TRUE(repo().list_assets({})->empty());
  write_file("davore_items.json", "[1,");
  auto damaged = repo().get_asset_count({});
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("line 1"), std::string::npos) << damaged.error();
}

TEST_F(JsonRepositoryTest, ItemsLoseEmbeddedImagesWhenRead) {
  // The blanks before "data:" must not hide the embedded image. Only sourceUrl is dropped; the
  // thumbnail keeps its data URL.
  write_file("davore_items.json", R"([{"id":"a","sourceUrl":"  data:image/png;base64,AAAA","thumbnail":"data:image/png;base64,AA"}])");
  EXPECT_EQ(*repo().get_asset_by_id("a"), json(R"({"id":"a","thumbnail":"data:image/png;base64,AA"})"));
}

// The files have unusual spacing on purpose: a rewrite with the same values would change the bytes
// and be noticed.
TEST_F(JsonRepositoryTest, RefusedWritesLeaveEveryFileByteForByte) {
  write_file("davore_items.json", R"([ {"id":"a"} ])");
  write_file("davore_folders.json", R"([ {"id":"f","name":"F"} ])");
  write_file("davore_canvas.json", R"({ "items": [] })");
  auto repository = repo();
  EXPECT_FALSE(repository.upsert_assets({json(R"({"id":"b"})")}));
  EXPECT_FALSE(repository.delete_assets_batch({"a"}));
  // Refused even though the list of nodes is empty and there would be nothing to write.
  EXPECT_FALSE(repository.upsert_canvas_nodes("default", {}));
  EXPECT_EQ(read_file("davore_items.json"), R"([ {"id":"a"} ])");
  EXPECT_EQ(read_file("davore_folders.json"), R"([ {"id":"f","name":"F"} ])");
  EXPECT_EQ(read_file("davore_canvas.json"), R"({ "items": [] })");
  EXPECT_FALSE(std::filesystem::exists(dir() / "library.db"));
}

TEST_F(JsonRepositoryTest, ReplaceWritesEverythingAndReturnsTheLive) {
  // b is marked as deleted, so it is written but not returned. The bare 5 is no folder at all, yet
  // it is kept and counts as live.
  auto live = repo().replace_folders(std::nullopt, {json(R"({"id":"b","name":"B","deletedAt":3})"), json("5")});
  ASSERT_TRUE(live);
  EXPECT_EQ(core::Json(*live), json("[5]"));
  EXPECT_EQ(json(read_file("davore_folders.json")), json(R"([{"deletedAt":3,"id":"b","name":"B"},5])"));
  // An empty list is accepted here and replaces the file content with "[]".
  ASSERT_TRUE(repo().replace_folders(std::nullopt, {}));
  EXPECT_EQ(read_file("davore_folders.json"), "[]");
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(JsonRepositoryTest, MoveRenumbersAfterSiblingsAndSortsTheWholeList) {
  // The highest live sibling under p has order 7. The folder "gone" has 50 but is deleted, so m
  // must get 7 + 1 = 8 and not 51. Its own earlier order, the string "9", is replaced.
  write_json_file("davore_folders.json",
                  json(R"([{"id":"p","name":"P","sortOrder":0},{"id":"s1","name":"s1","parentId":"p","sortOrder":3},)"
                       R"({"id":"s2","name":"s2","parentId":"p","sortOrder":7},{"id":"m","name":"M","sortOrder":"9"},)"
                       R"({"id":"gone","name":"G","parentId":"p","sortOrder":50,"deleted_at":4}])"));
  // Moves the clock off its starting value, so that updatedAt shows the time of the move.
  clock().advance(std::chrono::milliseconds(2));
  MoveFoldersOptions options;
  options.folder_ids = {"m"};
  options.new_parent_id = " p ";
  auto moved = repo().move_folders(options);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(folder_ids_on_disk(), "p;s1;s2;m;gone;");
  // The returned list is sorted as on disk but leaves out the deleted folder, so m is the fourth
  // and last of 4.
  const core::Json m = (*moved)[3];
  EXPECT_EQ(m, json(R"({"id":"m","name":"M","sortOrder":8,"libraryId":"default","updatedAt":1700000000002,"parentId":"p"})"));
  EXPECT_EQ(moved->size(), 4u);
  // "all" stands for the top level, so parentId is removed instead of being set to "all". The
  // given order -5 is used as it is and sorts m before p.
  options.new_parent_id = "all";
  options.sort_order = -5;
  ASSERT_TRUE(repo().move_folders(options));
  EXPECT_EQ(folder_ids_on_disk(), "m;p;s1;s2;gone;");
  EXPECT_FALSE(json(read_file("davore_folders.json"))[0].contains("parentId"));
}

TEST_F(JsonRepositoryTest, MoveRefusalsNameTheirReasonAndWriteNothing) {
  const std::string folders =
      R"([{"id":"a","name":" A ","parentId":"b"},{"id":"b","name":"B","parentId":"a"},{"id":"c","name":"","deletedAt":1},)"
      R"({"id":"x","name":"X","libraryId":"other"},{"id":"d","name":"D"}])";
  write_file("davore_folders.json", folders);
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> parent;
    const char* error;
  };
  const Case cases[] = {
      {{"c"}, std::nullopt, "folder has been deleted: c"},
      {{"x"}, std::nullopt, "folders must belong to the same library"},
      {{"d"}, std::string("a"), "cannot move a folder into its own descendant"},
      {{"d"}, std::string("x"), "target folder belongs to a different library"},
      {{"d"}, std::string("c"), "target folder has been deleted"},
  };
  for (const Case& c : cases) {
    MoveFoldersOptions options;
    options.folder_ids = c.ids;
    options.new_parent_id = c.parent;
    auto moved = repo().move_folders(options);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.error);
  }
  // One comparison after the loop covers all cases, since a write in any of them would have
  // changed the compact text or its values.
  EXPECT_EQ(read_file("davore_folders.json"), folders);
}

// Each thread uses its own repository object, so the moves must be serialized across objects.
// Otherwise two threads could read the same list and the later write would drop the earlier move.
TEST_F(JsonRepositoryTest, ConcurrentFolderMovesAllLand) {
  core::Json folders = core::Json::array();
  for (int i = 0; i < 16; ++i) folders.push_back(json(R"({"id":"f)" + std::to_string(i) + R"(","name":"n"})"));
  folders.push_back(json(R"({"id":"target","name":"T"})"));
  write_json_file("davore_folders.json", folders);
  std::vector<std::thread> movers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value, because the loop changes it while the threads are already running.
    movers.emplace_back([&, i] {
      MoveFoldersOptions options;
      options.folder_ids = {"f" + std::to_string(i)};
      options.new_parent_id = "target";
      if (!JsonAssetRepository(env()).move_folders(options)) ++failures;
    });
  }
  for (auto& mover : movers) mover.join();
  EXPECT_EQ(failures, 0);
  int under_target = 0;
  for (const auto& folder : json(read_file("davore_folders.json"))) under_target += folder.value("parentId", "") == "target";
  EXPECT_EQ(under_target, 16);  // no move's read-modify-write lost another's
  EXPECT_TRUE(temp_files().empty());
}

TEST(LegacyFolderValues, DeletionOrderLibraryAndSiblings) {
  // When deletedAt is present as 0 it decides, and the 5 in deleted_at is not consulted.
  EXPECT_FALSE(is_folder_value_deleted(json(R"({"deletedAt":0,"deleted_at":5})")));
  EXPECT_TRUE(is_folder_value_deleted(json(R"({"deletedAt":"5","deleted_at":5})")));
  EXPECT_FALSE(is_folder_value_deleted(json(R"({"deletedAt":1.5})")));
  EXPECT_FALSE(is_folder_value_deleted(json("[1]")));
  JsonList folders = {json(R"({"name":"z","sortOrder":2})"), json(R"({"name":"y"})"), json(R"({"name":"b","sortOrder":1})"),
                      json(R"({"name":" a","sortOrder":1})")};
  // Sorts by sortOrder, then by name: " a" and "b" share 1, z has 2, and y without an order comes
  // last.
  std::stable_sort(folders.begin(), folders.end(), folder_value_order);
  EXPECT_EQ(core::Json(folders)[0].at("name"), " a");
  EXPECT_EQ(core::Json(folders)[3].at("name"), "y");
  EXPECT_EQ(json_item_library_id(json(R"({"libraryId":"  "})")), "default");
  const std::unordered_set<std::string> moved = {"m"};
  // A blank-padded "all" counts as the top level, which is what the missing target means. The
  // padded id " m " still matches the moved set, so a moved folder is not its own sibling.
  EXPECT_TRUE(is_live_sibling_under_target("default", moved, std::nullopt, json(R"({"id":"s","parentId":" all "})")));
  EXPECT_FALSE(is_live_sibling_under_target("default", moved, std::nullopt, json(R"({"id":" m "})")));
  EXPECT_TRUE(is_live_sibling_under_target("default", moved, std::string("p"), json(R"({"id":"s","parentId":" p"})")));
}

// With version 2 a tag object is enough, even if its name is blank; the same item with version 1
// does not count.
TEST(LegacyItemValues, AnalysisStateIsStrict) {
  EXPECT_FALSE(legacy_item_analysis_state(json(R"({"inspirationProfile":{"aiTags":[{"name":"  "}],"analysisVersion":1}})")));
  EXPECT_TRUE(legacy_item_analysis_state(json(R"({"inspirationProfile":{"aiTags":[{"name":"  "}],"analysisVersion":2}})")));
  EXPECT_FALSE(legacy_item_analysis_state(json(R"({"inspirationProfile":{"aiTags":["plain"],"analysisVersion":2.0}})")));
}

TEST(LegacyItemFilter, ReadsStoredValuesWithoutTrimming) {
  JsonList items = {json(R"({"id":"1","folderId":" a ","name":"ÄPFEL"})"), json(R"({"id":"2","folderId":"a","rating":2.5})"),
                    json(R"({"id":"3","isQuickAccess":"yes","inspirationAnalysisFailure":null})"), json("7")};
  // Filters a copy, because the filter changes the list in place. Values that are no objects show
  // up as "#".
  const auto keep = [&](AssetListOptions options) {
    JsonList copy = items;
    filter_legacy_items(copy, options);
    std::string ids;
    for (const auto& item : copy) ids += item.is_object() ? item.at("id").get<std::string>() : "#";
    return ids;
  };
  AssetListOptions folder;
  folder.folder_id = " a ";
  // The wanted id is trimmed to "a" but the stored " a " is not, so only item 2 matches.
  EXPECT_EQ(keep(folder), "2");
  AssetListOptions rating;
  // A rating of 0 and quick_access false mean no restriction, so even the bare 7 stays in the
  // list.
  rating.rating = 0;
  EXPECT_EQ(keep(rating), "123#");
  AssetListOptions quick;
  quick.quick_access = false;
  EXPECT_EQ(keep(quick), "123#");
  AssetListOptions retryable;
  retryable.inspiration_status = "retryable";
  // The key inspirationAnalysisFailure is enough; its value may be null.
  EXPECT_EQ(keep(retryable), "3");
  AssetListOptions keyword;
  // The keyword is trimmed and compared without regard to case, also beyond ASCII: "äpf" finds
  // "ÄPFEL".
  keyword.keyword = " äpf ";
  EXPECT_EQ(keep(keyword), "1");
}

}  // namespace
}  // namespace velmora::library
