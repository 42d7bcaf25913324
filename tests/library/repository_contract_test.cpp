// The two asset repositories answer the same operations. One table of cases
// runs every operation against both, on the same library seeded into
// `library.db` and into the legacy JSON files; a case names the JSON
// repository's answer only where it differs on purpose, and says why.
#include <functional>

#include "library/asset_rows.hpp"
#include "library/json_asset_repository.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "library_fixture.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::values_of;
using testing::LibraryTest;

// The items are spread so that each filter splits them. a2 has no folderId and a4 an empty one,
// and both count as being in no folder. a1 has neither analysis nor failure, a3 has failed twice
// and can be retried, a4 has failed three times and is skipped. Creation times run against file
// order (400, 300, 200, 100, 50 for a4, a2, a3, a1, a5), so a listing reveals which order it used.
// Changing a value here shifts expected answers across the whole table.
const char* const kItems = R"([
  {"id":"a1","type":"image","folderId":"f1","rating":3,"isQuickAccess":true,"name":"Cat.PNG","remarks":["#red"],
   "createdAt":100,"thumbnail":"t/a1.png"},
  {"id":"a2","type":"image","name":"dog.jpg","inspirationProfile":{"aiTags":[{"name":"warm"}]},"createdAt":300},
  {"id":"a3","type":"video","folderId":"f2","name":"clip.mp4","inspirationAnalysisFailure":{"attempts":2},
   "createdAt":200},
  {"id":"a4","type":"image","folderId":"","name":"bird.png","inspirationAnalysisFailure":{"attempts":3},
   "remarks":["#red","#blue"],"createdAt":400},
  {"id":"a5","type":"image","folderId":"f1","content":"Some note","inspirationProfile":{"aiTags":["plain"]},
   "createdAt":50}
])";

// f2 inside f1 gives the descendant check something to find. fx has sort order 3, yet a folder
// moved to the root is also given 3, right after f3's 2: deleted folders are passed over when the
// next number is picked.
const char* const kFolders = R"([
  {"id":"f1","name":"Travel","sortOrder":0,"color":"#ff0000"},
  {"id":"f2","name":"Beach","parentId":"f1","sortOrder":1},
  {"id":"f3","name":"Work","sortOrder":2},
  {"id":"fx","name":"Old","sortOrder":3,"deletedAt":5}
])";

// n2 starts at x 5000, far outside the 100 by 100 viewport of the table, but it still counts in
// the debug dump.
const char* const kCanvas = R"({"items":[{"id":"n1","x":0,"y":0,"width":10,"height":10,"item":{"id":"a1"}},
                                         {"id":"n2","x":5000,"y":0,"width":10,"height":10}]})";

// A value without a string id becomes "?" instead of throwing, so a malformed answer shows up as a
// readable text difference.
std::string ids_of(const JsonList& values) {
  std::string text;
  for (const core::Json& value : values) {
    if (!text.empty()) text += ",";
    const core::Json* id = core::json_find(value, "id");
    text += id && id->is_string() ? id->get<std::string>() : "?";
  }
  return text;
}

// Used where a case is about which assets come back and not about their order, so that one
// expected text can serve both repositories. The sort works on a copy because the argument is
// const.
std::string sorted_ids_of(const JsonList& values) {
  JsonList copy = values;
  std::sort(copy.begin(), copy.end(),
            [](const core::Json& a, const core::Json& b) { return a.value("id", "") < b.value("id", ""); });
  return ids_of(copy);
}

// Count lists compared as "key=count" in sorted order.
std::string counts_of(const JsonList& values, const char* key) {
  std::vector<std::string> entries;
  for (const core::Json& value : values) {
    // Both at() calls throw when a key is absent, so an entry of the wrong shape fails the case. A
    // null key, the count of assets in no folder, prints as the bare word null:
    // "f1=2,f2=1,null=2".
    const core::Json& k = value.at(key);
    entries.push_back((k.is_null() ? std::string("null") : k.get<std::string>()) + "=" + value.at("count").dump());
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& entry : entries) text += (text.empty() ? "" : ",") + entry;
  return text;
}

// Folders as "id^parent#sortOrder", in the order returned.
std::string tree_of(const JsonList& folders) {
  std::string text;
  for (const core::Json& folder : folders) {
    if (!text.empty()) text += ",";
    text += folder.at("id").get<std::string>();
    // A root folder is expected to come without a parentId and then prints no ^ part. The sort
    // order is optional too: a folder handed back without one prints as its id alone, as "r1" does
    // in the replace_folders case.
    if (const core::Json* parent = core::json_find(folder, "parentId")) text += "^" + parent->get<std::string>();
    if (const core::Json* order = core::json_find(folder, "sortOrder")) text += "#" + order->dump();
  }
  return text;
}

// Turns a failed call into text as well, so a case can expect an error message in the same way as
// a value. Callers must spell out T, because it cannot be deduced from a lambda or function name
// passed for a std::function parameter.
template <class T>
std::string or_error(const core::Result<T>& result, std::function<std::string(const T&)> show) {
  return result ? show(*result) : "error: " + result.error();
}

using Run = std::function<std::string(AssetRepository&)>;

// The options are captured by value because the returned function is stored in the table and runs
// long after this call has returned.
Run list(AssetListOptions options, bool sorted = false) {
  return [options, sorted](AssetRepository& repo) {
    return or_error<JsonList>(values_of(repo.list_assets(options)), sorted ? sorted_ids_of : ids_of);
  };
}

Run count(AssetListOptions options) {
  return [options](AssetRepository& repo) {
    return or_error<std::int64_t>(repo.get_asset_count(options), [](auto n) { return std::to_string(n); });
  };
}

// Starts from default options and lets a row set just the fields it is about, all inside one
// expression of the table. The setter must take its argument by reference, or its changes are
// lost.
AssetListOptions opts(auto setter) {
  AssetListOptions options;
  setter(options);
  return options;
}

// With everything but the ids left out, the move goes to the root, picks its own sort order and
// names no library.
MoveFoldersOptions move(std::vector<std::string> ids, std::optional<std::string> parent = std::nullopt,
                        std::optional<std::int64_t> sort_order = std::nullopt, std::optional<std::string> library = std::nullopt) {
  MoveFoldersOptions options;
  options.folder_ids = std::move(ids);
  options.new_parent_id = std::move(parent);
  options.sort_order = sort_order;
  options.library_id = std::move(library);
  return options;
}

// Shows the whole tree after the move, so a wrong change to a folder that was not moved fails too.
// Moving f3 into f1 gives it 2, one past f2's 1. Asking for sort order -5 gives 0 and leaves f2 at
// 1. The ids " f3", "f3" and "" come down to one folder, since they are trimmed, blanks dropped
// and repeats ignored.
Run move_folders(MoveFoldersOptions options) {
  return [options](AssetRepository& repo) { return or_error<JsonList>(repo.move_folders(options), tree_of); };
}

struct ContractCase {
  // The constructor lets a row end after the common answer; a fourth value is needed just where
  // the JSON repository answers differently.
  ContractCase(const char* case_name, Run case_run, std::string both, std::optional<std::string> json = std::nullopt)
      : name(case_name), run(std::move(case_run)), expected(std::move(both)), json_differs(std::move(json)) {}
  // Also becomes the last part of the GoogleTest name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  Run run;
  std::string expected;                     // both repositories, or the SQLite one when `json_differs` is set
  std::optional<std::string> json_differs;  // the JSON repository's answer where it differs on purpose
};

// The leading "error: " is what or_error puts before a message; the rest has to match the
// repository's own wording exactly, since whole texts are compared.
const std::string kRefused = "error: JSON repository is read-only for ";

// Rows do not depend on each other, because SetUp seeds again before each one, so a row may delete
// or move things freely. Paging values are brought into range instead of refused: a limit of 0
// acts as 1, and offset -2 acts as 0. With limit 2 that gives SQLite's newest two, a4 and a2, and
// the first two of the JSON file, a1 and a2.
std::vector<ContractCase> cases() {
  // Folder filters are trimmed: " all " selects the assets in no folder, a2 and a4. In folder_ids
  // the blank entry is dropped and " f2" still finds a3, while the single folder_id f1 is ignored.
  return {
      // Listing: SQLite orders newest first, the JSON files keep file order.
      {"list_default_order", list({}), "a4,a2,a3,a1,a5", "a1,a2,a3,a4,a5"},
      {"list_limit_zero_gives_one", list(opts([](auto& o) { o.limit = 0; }), true), "a4", "a1"},
      {"list_limit_5000_gives_all", list(opts([](auto& o) { o.limit = 5000; }), true), "a1,a2,a3,a4,a5"},
      {"list_offset_past_end", list(opts([](auto& o) { o.offset = 9; })), ""},
      {"list_negative_offset", list(opts([](auto& o) { o.offset = -2; o.limit = 2; }), true), "a2,a4", "a1,a2"},
      {"folder_all", list(opts([](auto& o) { o.folder_id = " all "; }), true), "a2,a4"},
      {"folder_ids_win", list(opts([](auto& o) { o.folder_ids = std::vector<std::string>{" f2", " "}; o.folder_id = "f1"; })), "a3"},
      {"file_type", list(opts([](auto& o) { o.file_type = " video "; })), "a3"},
      {"rating", list(opts([](auto& o) { o.rating = 3; })), "a1"},
      {"quick_access_true", list(opts([](auto& o) { o.quick_access = true; })), "a1"},
      {"quick_access_false", list(opts([](auto& o) { o.quick_access = false; }), true), "a2,a3,a4,a5"},
      // The JSON test of "analysed" wants a tag object with a name; SQLite
      // counts any non-empty tag list, so a5's plain-text tag differs.
      {"analyzed", list(opts([](auto& o) { o.inspiration_status = "analyzed"; }), true), "a2,a5", "a2"},
      {"unprocessed", list(opts([](auto& o) { o.inspiration_status = "unprocessed"; }), true), "a1", "a1,a5"},
      {"retryable", list(opts([](auto& o) { o.inspiration_status = "retryable"; })), "a3"},
      {"skipped", list(opts([](auto& o) { o.inspiration_status = "skipped"; })), "a4"},
      {"status_other_value_keeps_all", count(opts([](auto& o) { o.inspiration_status = "Analyzed"; })), "5"},
      {"keyword_in_name", list(opts([](auto& o) { o.keyword = " CAT "; })), "a1"},
      {"keyword_two_chars", list(opts([](auto& o) { o.keyword = "og"; })), "a2"},
      {"keyword_in_content", list(opts([](auto& o) { o.keyword = "some"; })), "a5"},
      // Only SQLite searches tag names; the JSON search reads five item fields.
      {"keyword_in_tag", list(opts([](auto& o) { o.keyword = "blue"; })), "a4", ""},
      // Only SQLite filters by tag and by library.
      {"tags_all_required", list(opts([](auto& o) { o.tags = std::vector<std::string>{tag_id_for_name("red"), tag_id_for_name("blue")}; })),
       "a4", "a1,a2,a3,a4,a5"},
      {"other_library", count(opts([](auto& o) { o.library_id = "elsewhere"; })), "0", "5"},
      {"count_ignores_paging", count(opts([](auto& o) { o.limit = 1; o.offset = 3; o.file_type = "image"; })), "4"},
      {"get_by_id", [](AssetRepository& repo) {
         // The keyword template is needed because item has a deduced type here; without it the <
         // after get would be read as a comparison.
         return or_error<std::optional<core::Json>>(repo.get_asset_by_id("a3"), [](const auto& item) {
           return item ? item->at("name").template get<std::string>() : "none";
         });
       }, "clip.mp4"},
      {"get_by_padded_id_finds_nothing", [](AssetRepository& repo) {
         // Ids are compared as given in this lookup, unlike the folder and type filters, which
         // trim.
         return or_error<std::optional<core::Json>>(repo.get_asset_by_id(" a3"), [](const auto& item) {
           return item ? "found" : "none";
         });
       }, "none"},
      {"get_by_ids", [](AssetRepository& repo) {
         // An id asked for twice comes back once and an unknown id is left out without an error.
         return or_error<JsonList>(values_of(repo.get_assets_by_ids({"a5", "missing", "a1", "a5"})), sorted_ids_of);
       }, "a1,a5"},
      // The JSON mode has no canvas geometry to search.
      {"viewport", [](AssetRepository& repo) {
         return or_error<JsonList>(values_of(repo.get_assets_in_viewport({"default", 0, 0, 100, 100, std::nullopt})), ids_of);
       }, "n1", ""},
      {"debug_dump", [](AssetRepository& repo) {
         // The limit of 1 cuts the list of nodes but not the count, hence 2 and then 1. No canvas
         // is named, so the one called default is read.
         return or_error<core::Json>(repo.debug_get_all_canvas_nodes({std::nullopt, 1}), [](const core::Json& dump) {
           return dump.at("mode").get<std::string>() + ":" + dump.at("canvasId").get<std::string>() + ":" +
                  dump.at("count").dump() + ":" + std::to_string(dump.at("nodes").size());
         });
       }, "sqlite:default:2:1", "json:default:2:1"},
      // Tags exist only as rows of the database.
      {"list_tags", [](AssetRepository& repo) {
         // The tags come from the remarks, with the # removed. "#red" on both a1 and a4 makes one
         // tag, and the analysis tag "warm" of a2 makes none.
         return or_error<JsonList>(repo.list_tags(std::nullopt), [](const JsonList& tags) {
           std::string names;
           for (const auto& tag : tags) names += tag.at("name").get<std::string>() + ";";
           return names;
         });
       }, "blue;red;", ""},
      {"folder_counts", [](AssetRepository& repo) {
         // f1 holds a1 and a5, f2 holds a3, and the null entry gathers a2 and a4.
         return or_error<JsonList>(repo.get_folder_asset_counts(std::nullopt), [](const JsonList& c) { return counts_of(c, "folderId"); });
       }, "f1=2,f2=1,null=2"},
      {"tag_counts", [](AssetRepository& repo) {
         // A blank library means the default one here. The expected text puts red first, so it
         // relies on the id of red sorting before that of blue.
         return or_error<JsonList>(repo.get_tag_asset_counts(std::string(" ")), [](const JsonList& c) { return counts_of(c, "tagId"); });
       }, tag_id_for_name("red") + "=2," + tag_id_for_name("blue") + "=1"},  // sorted by tag id
      {"analysis_counts", [](AssetRepository& repo) {
         // Just images are counted, so the total is 4 and the video a3 does not appear as waiting
         // for a retry, although the retryable listing returns it. The analysed count differs over
         // a5, and a4 is the one skipped.
         return or_error<InspirationAnalysisCounts>(repo.get_inspiration_analysis_counts(std::nullopt), [](const auto& c) {
           return std::to_string(c.total) + "/" + std::to_string(c.analyzed) + "/" + std::to_string(c.waiting_retry) +
                  "/" + std::to_string(c.skipped);
         });
       }, "4/2/0/1", "4/1/0/1"},
      // The JSON form of a thumbnail has three keys, asset_id in snake_case.
      {"thumbnails", [](AssetRepository& repo) {
         // The dumps are compared as text, so the order of the keys is part of what is checked.
         return or_error<JsonList>(repo.get_asset_thumbnails("a1"), [](const JsonList& t) { return core::Json(t).dump(); });
       }, R"([{"id":"a1:512","assetId":"a1","size":512,"path":"t/a1.png","width":0,"height":0,"format":"unknown","fileSize":0,"createdAt":1700000000000,"sourceModifiedAt":0}])",
       R"([{"asset_id":"a1","size":512,"path":"t/a1.png"}])"},
      // Asset and node writes exist only in the database.
      {"upsert", [](AssetRepository& repo) {
         return or_error<std::uint64_t>(repo.upsert_assets({json(R"({"id":"new"})")}), [](auto n) { return std::to_string(n); });
       }, "1", kRefused + "command upserts; use legacy save_items for rollback mode"},
      {"delete", [](AssetRepository& repo) {
         return or_error<bool>(repo.delete_asset("a1"), [](bool d) { return d ? "true" : "false"; });
       }, "true", kRefused + "command deletes; use legacy save_items for rollback mode"},
      {"delete_batch", [](AssetRepository& repo) {
         return or_error<std::uint64_t>(repo.delete_assets_batch({"a1", "a2"}), [](auto n) { return std::to_string(n); });
       }, "2", kRefused + "command batch deletes; use legacy save_items for rollback mode"},
      {"update", [](AssetRepository& repo) {
         // An empty patch on an existing asset still answers with the asset; none would mean that
         // it was not found.
         return or_error<std::optional<core::Json>>(repo.update_asset("a1", {}), [](const auto& i) { return i ? "updated" : "none"; });
       }, "updated", kRefused + "command updates; use legacy save_items for rollback mode"},
      {"update_batch", [](AssetRepository& repo) {
         return or_error<JsonList>(repo.update_assets_batch({{{"a1"}, {}}}), ids_of);
       }, "a1", kRefused + "command batch updates; use legacy save_items for rollback mode"},
      {"move_assets", [](AssetRepository& repo) {
         // Counts the assets moved, a1 and a5, not the folders emptied.
         return or_error<std::uint64_t>(repo.move_assets_from_folders({"f1"}, std::string("f3")), [](auto n) { return std::to_string(n); });
       }, "2", kRefused + "folder asset moves; use legacy save_items for rollback mode"},
      {"upsert_nodes", [](AssetRepository& repo) {
         return or_error<std::uint64_t>(repo.upsert_canvas_nodes("c", {json(R"({"id":"x"})")}), [](auto n) { return std::to_string(n); });
       }, "1", kRefused + "canvas node upserts; use legacy save_canvas_state for rollback mode"},
      // Folders: the JSON listing hands back the file, deleted folders included.
      {"list_folders", [](AssetRepository& repo) { return or_error<JsonList>(repo.list_folders(std::nullopt), tree_of); },
       "f1#0,f2^f1#1,f3#2", "f1#0,f2^f1#1,f3#2,fx#3"},
      {"replace_folders", [](AssetRepository& repo) {
         // SQLite numbers the folders by their place in the list and stores r2 as live in spite of
         // its deletedAt. The JSON answer leaves r2 out and adds no sort order to r1.
         return or_error<JsonList>(repo.replace_folders(std::nullopt, {json(R"({"id":"r1","name":"R"})"),
                                                                      json(R"({"id":"r2","name":"S","parentId":"r1","deletedAt":3})")}),
                                   tree_of);
       }, "r1#0,r2^r1#1", "r1"},
      {"move_to_root", move_folders(move({"f2"}, std::string("all"))), "f1#0,f3#2,f2#3", "f1#0,f3#2,f2#3"},
      // A moved folder may share its sort order; names break the tie.
      {"move_with_sort_order", move_folders(move({" f3", "f3", ""}, std::string("f1"), -5)), "f1#0,f3^f1#0,f2^f1#1"},
      {"move_after_siblings", move_folders(move({"f3"}, std::string("f1"))), "f1#0,f2^f1#1,f3^f1#2"},
      {"move_empty_ids", move_folders(move({" ", ""})), "error: folder_ids cannot be empty"},
      {"move_missing", move_folders(move({"nope"})), "error: folder not found: nope"},
      {"move_deleted", move_folders(move({"fx"})), "error: folder has been deleted: Old"},
      {"move_into_itself", move_folders(move({"f1"}, std::string("f1"))), "error: cannot move a folder into itself"},
      {"move_into_child", move_folders(move({"f1"}, std::string("f2"))), "error: cannot move a folder into its own descendant"},
      {"move_target_missing", move_folders(move({"f3"}, std::string("zz"))), "error: target folder not found"},
      {"move_target_deleted", move_folders(move({"f3"}, std::string("fx"))), "error: target folder has been deleted"},
      // Only the JSON repository checks the moved folders' own library.
      {"move_other_library", move_folders(move({"f3"}, std::nullopt, std::nullopt, std::string("lib2"))),
       "error: folder not found: f3", "error: folders must belong to the same library"},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

// The leading :: reaches GoogleTest, since plain testing means the project's own helper namespace
// here.
class RepositoryContractTest : public LibraryTest, public ::testing::WithParamInterface<ContractCase> {
 protected:
  void SetUp() override {
    // Both stores are filled from the same parsed values, so a difference in the answers comes
    // from the repositories and not from the data.
    const core::Json items = json(kItems);
    const core::Json folders = json(kFolders);
    write_json_file("davore_items.json", items);
    write_json_file("davore_folders.json", folders);
    write_json_file("davore_canvas.json", json(kCanvas));
    auto db = open_db();
    // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no case
    // runs on a half-filled library.
    for (const auto& item : items) ASSERT_TRUE(write_item_as_asset_row(db, item, clock().now_unix_millis()));
    for (std::size_t i = 0; i < folders.size(); ++i) {
      ASSERT_TRUE(write_legacy_folder_row(db, folders[i], folders[i].at("sortOrder").get<std::int64_t>(), 1));
    }
    // Gives the row the same deletion time that kFolders holds for fx, so that both stores agree
    // on which folder is deleted.
    ASSERT_TRUE(db.run("UPDATE folders SET deleted_at = 5 WHERE id = 'fx'"));
    // The nodes are written through a repository, which takes over the connection; db must not be
    // used after this line, and the test body opens its own.
    SqliteAssetRepository seeding(env(), std::move(db));
    const core::Json canvas = json(kCanvas);
    // canvas has to be a named variable: both iterators must come from the same object, which two
    // separate parses would not give.
    ASSERT_TRUE(seeding.upsert_canvas_nodes("default", JsonList(canvas.at("items").begin(), canvas.at("items").end())));
  }
};

TEST_P(RepositoryContractTest, BothRepositoriesAnswer) {
  const ContractCase& c = GetParam();
  SqliteAssetRepository sqlite_repo(env(), open_db());
  // EXPECT rather than ASSERT, so that one run reports the answers of both repositories.
  EXPECT_EQ(c.run(sqlite_repo), c.expected) << "SQLite repository";
  JsonAssetRepository json_repo(env());
  // Read after the SQLite run, so the comparison below covers just what the JSON repository does.
  // The folder file is not compared, because folder moves and replacements do succeed there.
  const std::string items_before = read_file("davore_items.json");
  EXPECT_EQ(c.run(json_repo), c.json_differs.value_or(c.expected)) << "JSON repository";
  EXPECT_EQ(read_file("davore_items.json"), items_before) << "the JSON repository never writes items";
}

// Makes one test per row, named after the row, so a single case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, RepositoryContractTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ContractCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace velmora::library
