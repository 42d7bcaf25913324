/*
 * Checks how a data folder's JSON item and folder lists are loaded, cleaned, saved and, for
 * folders, rebuilt. The tests go from the parts to the whole: cleaning and storing items, then
 * judging, scoring, sorting and merging candidate folder lists, then load_folders and
 * save_folders, which rest on those rules. State lives on disk in a scratch folder, where a marker
 * file's age against the folder file's decides whether an empty list is meant. A fake repository
 * records what is mirrored to the database, and a manual clock fixes the times, so names and
 * contents that carry a time can be compared exactly.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "storage/folder_candidates.hpp"
#include "storage/legacy_folders.hpp"
#include "storage/legacy_items.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Throws on text that does not parse, so a typing error in a test's literal fails that test at
// once instead of passing on an empty value. The move is spelled out because returning *parsed
// alone would copy the document.
core::Json json(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::move(*parsed);
}

// Sets a file's modification time to `seconds` since 1970.
void set_mtime(const std::filesystem::path& path, long seconds) {
  // The first entry is the access time, the second the modification time. Microseconds are zero,
  // so two files set to the same second compare as equal.
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT leaves this helper, not the calling test: the failure is recorded, but the
  // test runs on.
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// The length counts the prefix too: 98305 with the default 22-byte prefix gives 98283 letters.
// total_bytes must be no less than the prefix's length, or the unsigned subtraction wraps to a
// huge count.
std::string data_image(std::size_t total_bytes, std::string_view prefix = "data:image/png;base64,") {
  return std::string(prefix) + std::string(total_bytes - prefix.size(), 'A');
}

// --- items -----------------------------------------------------------------

TEST(NormalizeItemMediaUrls, RemovesEmbeddedImagesByKeyAndSize) {
  // sourceUrl loses an embedded image of a few bytes, even behind leading spaces, while under
  // other keys the length decides. thumbnail and cover differ by one byte, 98304 against 98305, to
  // pin the limit exactly.
  core::Json item = core::Json::object();
  item["sourceUrl"] = "  data:image/png;base64,AAAA";   // any size goes
  item["originalUrl"] = "data:text/plain,hello";         // not an image: stays
  item["thumbnail"] = data_image(98304, "DATA:IMAGE/png;base64,");  // under the limit: stays
  item["cover"] = data_image(98305);                     // at the limit: goes
  item["name"] = "keep";
  // The array holds a copy of item and is cleaned in place, so the checks must look at value[0];
  // item itself still has its images.
  core::Json value = core::Json::array({item});
  normalize_item_media_urls(value);
  const auto& cleaned = value[0];
  EXPECT_FALSE(cleaned.contains("sourceUrl"));
  EXPECT_TRUE(cleaned.contains("originalUrl"));
  EXPECT_TRUE(cleaned.contains("thumbnail"));
  EXPECT_FALSE(cleaned.contains("cover"));
  EXPECT_EQ(cleaned["name"], "keep");
}

// Cleaning goes down through "items" lists and through "item" objects, here three levels deep. An
// object that loses its last key stays as {}, so lists keep their length and positions.
TEST(NormalizeItemMediaUrls, FollowsNestedItemsAndDocumentLists) {
  auto value = json(R"({"sourceUrl":"data:image/a","items":[{"sourceUrl":"data:image/b","item":{"sourceUrl":"data:image/c"}}],
                        "item":{"item":{"item":{"originalUrl":"data:image/d","keep":1}}}})");
  normalize_item_media_urls(value);
  // "items" still stands before "item", as in the input: neither the cleaning nor write_json sorts
  // keys.
  EXPECT_EQ(core::write_json(value), R"({"items":[{"item":{}}],"item":{"item":{"item":{"keep":1}}}})");
  core::Json scalar = 3;
  normalize_item_media_urls(scalar);
  EXPECT_EQ(scalar, 3);
}

TEST(LegacyItems, LoadsAndSavesTheItemList) {
  ScratchDir dir;
  // A missing file is an empty library, not an error; the next test shows that a file that is
  // there but cannot be read is one.
  EXPECT_EQ(load_items(dir.path(), velmora::test::kept()).value(), core::Json::array());

  // The keys are out of order and one holds an embedded image, so the saved text shows both things
  // a save does: it sorts keys and drops the image.
  auto items = json(R"([{"z":1,"a":2,"sourceUrl":"data:image/png;base64,AA=="}])");
  ASSERT_TRUE(save_items(dir.path(), items));
  EXPECT_EQ(read_file(dir / kLegacyItemsFile), R"([{"a":2,"z":1}])");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(kLegacyItemsFile)});  // no twin left
  EXPECT_EQ(core::write_json(load_items(dir.path(), velmora::test::kept()).value()), R"([{"a":2,"z":1}])");

  // An empty item list is simply written. Items have no guard like the one that save_folders puts
  // before an empty list.
  ASSERT_TRUE(save_items(dir.path(), core::Json::array()));
  EXPECT_EQ(read_file(dir / kLegacyItemsFile), "[]");
}

TEST(LegacyItems, AnUnreadableFileIsAnErrorNotAnEmptyLibrary) {
  ScratchDir dir;
  write_file(dir / kLegacyItemsFile, "[\"caf\xE9\"]");  // Latin-1, not UTF-8
  auto latin1 = load_items(dir.path(), velmora::test::kept());
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");

  std::filesystem::remove(dir / kLegacyItemsFile);
  // A folder in the file's place exists but cannot be read as a file, so it must not pass for the
  // missing file that loads as empty.
  std::filesystem::create_directories(dir / kLegacyItemsFile);
  EXPECT_FALSE(load_items(dir.path(), velmora::test::kept()));

  std::filesystem::remove(dir / kLegacyItemsFile);
  write_file(dir / kLegacyItemsFile, "[1,\n 2,");
  auto malformed = load_items(dir.path(), velmora::test::kept());
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(std::regex_search(malformed.error(), std::regex("line 2 column \\d+"))) << malformed.error();
}

// The twin's name is built from the process id and the clock in nanoseconds: 5 ms gives 5000000.
// The clock stands still between the two saves, which is what lets the test know the second twin's
// name and block it beforehand.
TEST(LegacyItems, AFailedSaveLeavesTheOldFileAndNoTwin) {
  ScratchDir dir;
  core::ManualClock clock(5);
  ASSERT_TRUE(save_items(dir.path(), json("[1]"), clock));
  // A folder where this save's twin would go makes the write fail.
  const auto twin = dir / (".davore_items.json." + std::to_string(::getpid()) + ".5000000.tmp");
  std::filesystem::create_directory(twin);
  EXPECT_FALSE(save_items(dir.path(), json("[2]"), clock));
  EXPECT_EQ(read_file(dir / kLegacyItemsFile), "[1]");
  std::filesystem::remove(twin);

  // A folder in the target's place makes the move fail; the twin goes.
  ScratchDir other;
  std::filesystem::create_directories(other / kLegacyItemsFile / "inside");
  EXPECT_FALSE(save_items(other.path(), json("[2]"), clock));
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{std::string(kLegacyItemsFile)});
}

// --- folder candidates -------------------------------------------------------

TEST(FolderCandidates, CountLiveFoldersByTheDeletionRule) {
  // A live folder needs an id that is not blank and a name. deletedAt decides first when it is a
  // whole number: 0 means not deleted, even beside a deleted_at of 5. Any other deletedAt gives
  // way to deleted_at, so 1.5 alone leaves the folder live, but 1.5 with a deleted_at of 3 does
  // not.
  struct Case {
    std::string folder;
    bool live;
  } cases[] = {
      {R"({"id":"a","name":"A"})", true},
      {R"({"id":" ","name":"A"})", false},
      {R"({"id":"a"})", false},
      {R"({"id":"a","name":"A","deletedAt":5})", false},
      {R"({"id":"a","name":"A","deletedAt":0,"deleted_at":5})", true},
      {R"({"id":"a","name":"A","deletedAt":"5","deleted_at":5})", false},
      {R"({"id":"a","name":"A","deletedAt":1.5})", true},
      {R"({"id":"a","name":"A","deletedAt":1.5,"deleted_at":3})", false},
      {R"("a string")", false},
  };
  for (const auto& [folder, live] : cases) EXPECT_EQ(is_live_folder(json(folder)), live) << folder;
  EXPECT_EQ(count_live_folders(json(R"([{"id":"a","name":"A"},{"id":"b","name":"B","deletedAt":1},{"id":"c","name":"C"}])")), 2u);
  // The object would be a live folder by itself, but what is not an array counts as no folders.
  EXPECT_EQ(count_live_folders(json(R"({"id":"a","name":"A"})")), 0u);
}

TEST(FolderCandidates, ScoresLinkedListsHigher) {
  // Three entries give 3 x 100, and the one parent link adds 1000. The spaces around " a " do not
  // spoil the link.
  EXPECT_EQ(folder_list_score(json(R"([{"id":"a"},{"id":"b","parentId":" a "},{"id":"c"}])")), 1300);
  EXPECT_EQ(folder_list_score(json(R"([{"id":"a"},{"id":"b"},{"id":"c"}])")), 300);
  EXPECT_EQ(folder_list_score(json("[]")), 0);
  EXPECT_EQ(folder_list_score(json(R"({"id":"a"})")), 0);
  // An entry with a blank id still earns its 100, but a blank parentId is no link: 2 x 100 and
  // nothing more.
  EXPECT_EQ(folder_list_score(json(R"([{"id":" "},{"id":"b","parentId":" "}])")), 200);
}

// The score ranks before the time: the linked pair scores 1200 and leads with time 1, while the
// others score 100 each and are ordered by time, 9 before 5.
TEST(FolderCandidates, SortBestFirstAndStably) {
  auto candidate = [](std::string_view folders, std::uint64_t time) {
    auto array = json(folders);
    return FolderCandidate{array, count_live_folders(array), time};
  };
  std::vector<FolderCandidate> list{
      candidate(R"([{"id":"a","name":"A"}])", 5),
      candidate(R"([{"id":"b","name":"B"}])", 9),
      candidate(R"([{"id":"c","name":"C"},{"id":"d","name":"D","parentId":"c"}])", 1),
      candidate(R"([{"id":"e","name":"E"}])", 9),
  };
  sort_folder_candidates(list);
  EXPECT_EQ(list[0].folders[0]["id"], "c");  // linked and longer
  EXPECT_EQ(list[1].folders[0]["id"], "b");  // newer than a; before e by finding order
  EXPECT_EQ(list[2].folders[0]["id"], "e");
  EXPECT_EQ(list[3].folders[0]["id"], "a");
}

TEST(FolderCandidates, MergeKeepsTheBestParentLinkAtTheFirstPlace) {
  auto candidate = [](std::string_view folders) {
    auto array = json(folders);
    return FolderCandidate{array, count_live_folders(array), 0};
  };
  // x comes first without a parent, so the later X2, which has one, replaces it in x's place. Both
  // versions of y have a parent, so the better ranked Y stays, even though "elsewhere" is in
  // neither list. p is new and goes to the end; the entry without an id is dropped.
  const std::vector<FolderCandidate> ranked{
      candidate(R"([{"id":"x","name":"X"},{"id":"y","name":"Y","parentId":"elsewhere"},{"name":"no id"}])"),
      candidate(R"([{"id":"p","name":"P"},{"id":"x","name":"X2","parentId":"p"},{"id":"y","name":"Y2","parentId":"gone"}])"),
  };
  EXPECT_EQ(core::write_json(merge_folder_candidates(ranked)),
            R"([{"id":"x","name":"X2","parentId":"p"},{"id":"y","name":"Y","parentId":"elsewhere"},{"id":"p","name":"P"}])");
}

TEST(FolderCandidates, ReadFilesAndSearchBackupsAtAnyDepth) {
  ScratchDir dir;
  write_file(dir / "json_backups/one/davore_folders.json", R"([{"id":"a","name":"A"},{"id":"d","name":"D","deletedAt":3}])");
  write_file(dir / "json_backups/1/2/3/4/davore_folders.json", R"([{"id":"b","name":"B"}])");
  write_file(dir / "json_backups/Davore_Folders.json", R"([{"id":"c","name":"C"}])");   // other case: not looked at
  write_file(dir / "json_backups/two/davore_folders.json", R"([{"id":"e","name":"E","deletedAt":1}])");  // no live folder
  write_file(dir / "json_backups/three/davore_folders.json", "{not json");
  // The link points back to its own parent folder. Following it would find the same files again
  // and again, which the count of two below rules out.
  std::filesystem::create_directory_symlink(dir / "json_backups", dir / "json_backups/loop");  // links are not entered

  std::vector<FolderCandidate> found;
  ASSERT_TRUE(collect_folder_candidates(dir / "json_backups", velmora::test::kept(), found));
  ASSERT_EQ(found.size(), 2u);
  // A set, because the order in which a folder's entries are walked is not fixed.
  std::set<std::string> ids;
  for (const auto& candidate : found) {
    // The file in "one" has two entries, but its deleted one does not count.
    ASSERT_EQ(candidate.live_count, 1u);
    EXPECT_GT(candidate.time, 0u);
    ids.insert(candidate.folders[0]["id"]);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b"}));
  // A missing folder is a success that leaves the list already found as it was.
  EXPECT_TRUE(collect_folder_candidates(dir / "missing", velmora::test::kept(), found));
  EXPECT_EQ(found.size(), 2u);

  // Bytes that are not UTF-8 fail the whole search, whereas the file with broken JSON above was
  // merely passed over.
  write_file(dir / "json_backups/bad/davore_folders.json", "[\xFF]");
  EXPECT_EQ(collect_folder_candidates(dir / "json_backups", velmora::test::kept(), found).error(),
            "stream did not contain valid UTF-8");
}

// --- load_folders and save_folders -------------------------------------------------

// The asset library as the folder store sees it, recording what it is given.
class FakeFolderRepository final : public FolderRepository {
 public:
  bool sqlite_library_active() override { return active; }
  core::Result<core::Json> list_folders(std::string_view library_id) override {
    EXPECT_EQ(library_id, "default");
    return listed;
  }
  core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) override {
    EXPECT_EQ(library_id, "default");
    // Recorded before the failure is decided, so a call that is made to fail still shows up in
    // replaced.
    replaced.push_back(folders);
    if (fail_replace) return core::fail("database is locked");
    return {};
  }

  // Turned on just for the rebuild from the database. The mirroring tests leave it false and still
  // expect a replace_folders call, so mirroring does not depend on it.
  bool active = false;
  core::Json listed = core::Json::array();
  bool fail_replace = false;
  std::vector<core::Json> replaced;
};

// GoogleTest builds a new fixture for each test, so every one starts with an empty folder, an
// empty record of mirrored lists and the clock at the same millisecond.
class LegacyFoldersTest : public ::testing::Test {
 protected:
  std::filesystem::path folders_file() const { return dir_ / kLegacyFoldersFile; }
  std::filesystem::path marker() const { return folders_empty_confirmed_marker(dir_.path()); }
  std::vector<std::string> blocked_saves() const {
    std::vector<std::string> found;
    for (const auto& name : names_in(dir_.path())) {
      // regex_match must cover the whole name, so the folder file itself and names with anything
      // before or after the pattern are left out.
      if (std::regex_match(name, std::regex("davore_folders\\.empty-save-blocked\\.\\d+\\.json"))) found.push_back(name);
    }
    return found;
  }

  ScratchDir dir_;
  FakeFolderRepository repository_;
  core::ManualClock clock_{1'700'000'000'000};
};

// A marker older than the folder file is out of date: it does not empty the list, and loading live
// folders removes it. The database gets the filtered list, without b.
TEST_F(LegacyFoldersTest, LoadsTheLiveFoldersOfTheFileAndMirrorsThem) {
  write_file(folders_file(), R"([{"id":"a","name":"A"},{"id":"b","name":"B","deleted_at":7},{"id":"c","name":"C"}])");
  write_file(marker(), "1");
  set_mtime(marker(), 1000);  // older than the folder file
  auto loaded = load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(core::write_json(*loaded), R"([{"id":"a","name":"A"},{"id":"c","name":"C"}])");
  ASSERT_EQ(repository_.replaced.size(), 1u);
  EXPECT_EQ(repository_.replaced[0], *loaded);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// The file still holds a live folder, yet the marker wins and the load is empty. Nothing is
// mirrored, so the database's folders are not replaced on this path.
TEST_F(LegacyFoldersTest, ANewerMarkerConfirmsAnEmptyList) {
  write_file(folders_file(), R"([{"id":"a","name":"A"}])");
  set_mtime(folders_file(), 2000);
  write_file(marker(), "1");
  set_mtime(marker(), 2000);  // equal counts as confirmed
  EXPECT_EQ(load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_).value(), core::Json::array());
  EXPECT_TRUE(repository_.replaced.empty());
}

// Text that cannot be decoded is an error, but text that is merely not JSON counts as no folders
// and goes on to the search for backups. That search finds nothing here, so the damaged file is
// left as it was.
TEST_F(LegacyFoldersTest, ReadErrorsFailButDamagedJsonCountsAsEmpty) {
  write_file(folders_file(), "[\xFF]");
  EXPECT_EQ(load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_).error(),
            "stream did not contain valid UTF-8");

  write_file(folders_file(), "not json");
  EXPECT_EQ(load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_).value(), core::Json::array());
  EXPECT_EQ(read_file(folders_file()), "not json");  // nothing rebuilt, nothing written
}

// Three sources are ranked and merged. The linked pair b and c scores 1200 and leads; d and a
// score 100 each, and d is newer, since the clock's time is far past 1000 seconds. The merged list
// is then written to the folder file and mirrored once.
TEST_F(LegacyFoldersTest, RebuildsAMissingListFromBackupsAndTheDatabase) {
  write_file(dir_ / "json_backups/2024/x/davore_folders.json", R"([{"id":"a","name":"A"}])");
  set_mtime(dir_ / "json_backups/2024/x/davore_folders.json", 1000);  // older than the database's "now"
  write_file(dir_ / "canvas_schema_backups/davore_folders.json", R"([{"id":"b","name":"B"},{"id":"c","name":"C","parentId":"b"}])");
  repository_.active = true;
  repository_.listed = json(R"([{"id":"d","name":"D"}])");
  auto loaded = load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(core::write_json(*loaded),
            R"([{"id":"b","name":"B"},{"id":"c","name":"C","parentId":"b"},{"id":"d","name":"D"},{"id":"a","name":"A"}])");
  EXPECT_EQ(read_file(folders_file()), core::write_json(*loaded));
  ASSERT_EQ(repository_.replaced.size(), 1u);
}

// One entry is deleted and the other has no name, so neither is live. The repository may be null:
// the load then works from files alone.
TEST_F(LegacyFoldersTest, NoFoldersAnywhereLoadsEmptyAndWritesNothing) {
  write_file(folders_file(), R"([{"id":"a","name":"A","deletedAt":1},{"id":"b"}])");
  EXPECT_EQ(load_folders(dir_.path(), velmora::test::kept(), nullptr, clock_).value(), core::Json::array());
  EXPECT_EQ(read_file(folders_file()), R"([{"id":"a","name":"A","deletedAt":1},{"id":"b"}])");
}

// A list with a live folder makes an old confirmation of emptiness void, so the save removes the
// marker. The file's keys come out sorted, id before name.
TEST_F(LegacyFoldersTest, SavesLiveFoldersAndDropsTheMarker) {
  write_file(marker(), "1");
  ASSERT_TRUE(save_folders(dir_.path(), velmora::test::kept(), json(R"([{"name":"A","id":"a"}])"), false, &repository_,
                           clock_));
  EXPECT_EQ(read_file(folders_file()), R"([{"id":"a","name":"A"}])");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  ASSERT_EQ(repository_.replaced.size(), 1u);
}

// Empty means without live folders, so a list whose one entry is deleted is refused like "[]". The
// refusal still reports success: the caller sees no error, the stored list stays, and what was to
// be saved is put aside in a file of its own.
TEST_F(LegacyFoldersTest, RefusesAnEmptySaveWhileFoldersExist) {
  const std::string stored = R"([{"id":"a","name":"A"}])";
  write_file(folders_file(), stored);
  for (const char* empty : {"[]", R"([{"id":"a","name":"A","deletedAt":9}])"}) {
    ASSERT_TRUE(save_folders(dir_.path(), velmora::test::kept(), json(empty), false, &repository_, clock_));
    // Gives the two refused saves different times, so that each leaves its own file and the first
    // of them sorts first for the check of blocked[0].
    clock_.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(read_file(folders_file()), stored);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(repository_.replaced.empty());
  const auto blocked = blocked_saves();
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_EQ(read_file(dir_ / blocked[0]), "[]");
}

// No folder file exists in either case. A live folder in a list put aside earlier, or in a backup,
// is enough to refuse the empty save. The count of two is the file written here plus the newly
// refused one.
TEST_F(LegacyFoldersTest, EarlierRefusedSavesAndBackupsAlsoBlockAnEmptySave) {
  write_file(dir_ / "davore_folders.empty-save-blocked.1.json", R"([{"id":"a","name":"A"}])");
  ASSERT_TRUE(save_folders(dir_.path(), velmora::test::kept(), json("[]"), false, &repository_, clock_));
  EXPECT_FALSE(std::filesystem::exists(folders_file()));
  EXPECT_EQ(blocked_saves().size(), 2u);

  ScratchDir other;
  write_file(other / "json_backups/davore_folders.json", R"([{"id":"a","name":"A"}])");
  ASSERT_TRUE(save_folders(other.path(), velmora::test::kept(), json("[]"), false, nullptr, clock_));
  EXPECT_FALSE(std::filesystem::exists(other / kLegacyFoldersFile));
}

// A list put aside without live folders is no sign that folders exist. The save then goes through
// unconfirmed and also writes the marker, which holds the clock's milliseconds as text.
TEST_F(LegacyFoldersTest, AnEmptyBlockedSaveDoesNotBlock) {
  write_file(dir_ / "davore_folders.empty-save-blocked.1.json", "[]");
  ASSERT_TRUE(save_folders(dir_.path(), velmora::test::kept(), json("[]"), false, &repository_, clock_));
  EXPECT_EQ(read_file(folders_file()), "[]");
  EXPECT_EQ(read_file(marker()), "1700000000000");
}

// Confirmation skips the guard even though the file holds a live folder. The value is written as
// given, array or not, but a later load still answers with an empty array rather than that object.
TEST_F(LegacyFoldersTest, AConfirmedEmptySaveWritesTheMarkerThenTheList) {
  write_file(folders_file(), R"([{"id":"a","name":"A"}])");
  ASSERT_TRUE(
      save_folders(dir_.path(), velmora::test::kept(), json(R"({"not":"an array"})"), true, &repository_, clock_));
  EXPECT_EQ(read_file(folders_file()), R"({"not":"an array"})");
  EXPECT_TRUE(std::filesystem::exists(marker()));
  EXPECT_TRUE(repository_.replaced.empty());  // only arrays are mirrored
  EXPECT_EQ(load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_).value(), core::Json::array());
}

// The file is written before the mirror, so an error from save_folders does not mean that nothing
// was saved: the new list is already on disk, and the database lags behind it.
TEST_F(LegacyFoldersTest, AFailedMirrorFailsTheSaveAfterTheFileIsWritten) {
  repository_.fail_replace = true;
  EXPECT_EQ(
      save_folders(dir_.path(), velmora::test::kept(), json(R"([{"id":"a","name":"A"}])"), false, &repository_, clock_)
          .error(),
      "database is locked");
  EXPECT_EQ(read_file(folders_file()), R"([{"id":"a","name":"A"}])");
  // A load ignores the same failure.
  EXPECT_TRUE(load_folders(dir_.path(), velmora::test::kept(), &repository_, clock_));
}

}  // namespace
}  // namespace velmora::storage
