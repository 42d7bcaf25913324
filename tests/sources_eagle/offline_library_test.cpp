// Reading an Eagle library folder page by page, on folders the tests make.
#include "sources/eagle/offline_library.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.hpp"
#include "sources/eagle/eagle_commands.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_app.hpp"

namespace velmora::sources::eagle {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Builds Eagle library folders on disk and reads them back through a session. Starting one checks
// the folder, counts its item folders and returns an id; each page read with that id yields items,
// failures and a done flag; finishing ends the session. One bad item does not stop a read, because
// it is listed with a reason beside the usable ones. This helper creates the parent folders first,
// so a test can describe a library as a plain list of files.
void write_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class OfflineLibrary : public ::testing::Test {
 protected:
  fs::path library() const { return dir_ / "Photos.library"; }
  fs::path item(std::string_view name) const { return library() / "images" / name; }

  // Throws when the start is refused, which ends the test with the error text. The ASSERT macros
  // cannot be used here because they need a function that returns void.
  Json start(const std::string& path) {
    auto started = start_offline_library(path, clock_, velmora::test::kept());
    if (!started) throw std::runtime_error(started.error());
    return *started;
  }
  // Every item and failure of the session, read one page at a time.
  Json read_all(const std::string& id, std::uint64_t limit = 500) {
    Json all{{"items", Json::array()}, {"failures", Json::array()}};
    // The bound turns a session that never reports done into a test failure instead of an endless
    // loop.
    for (int page = 0; page < 20; ++page) {
      const Json read = *read_offline_page(id, limit, velmora::test::kept());
      for (const auto& i : read["items"]) all["items"].push_back(i);
      for (const auto& f : read["failures"]) all["failures"].push_back(f);
      // Checked after the page has been copied, so entries that arrive together with the done flag
      // are kept.
      if (read["done"] == true) return all;
    }
    throw std::runtime_error("never done");
  }

  test::TempDir dir_;
  core::ManualClock clock_{1'700'000'000'000};
};

TEST_F(OfflineLibrary, ItemsCarryTheirFilesAndUnusableOnesBecomeFailures) {
  // A name made of blanks counts as missing, and the library is then named after its folder:
  // Photos.library gives Photos.
  write_file(library() / "metadata.json", R"({"name":"  ","folders":[{"id":"f1"}]})");
  // The extension is written with a dot and still leads to photo.jpg. The filePath given here is
  // replaced by the file's real location, while the id 7 stays a number.
  write_file(item("A.info/metadata.json"), R"({"name":"photo","ext":".jpg","id":7,"filePath":"old"})");
  write_file(item("A.info/photo.jpg"));
  write_file(item("A.info/photo_thumbnail.png"));
  // The metadata names gone.png, which does not exist, so the folder's other file is taken as the
  // original.
  write_file(item("ABC.INFO/metadata.json"), R"({"name":"gone","ext":"png"})");
  write_file(item("ABC.INFO/other.webp"));
  // From this item folder the name leads to escape.txt in the library's root, which is created
  // below. Getting real.gif shows that the lookup stays inside the item's folder even when the
  // outside file exists.
  write_file(item("B.info.info/metadata.json"), R"({"name":"../../escape","ext":"txt"})");
  write_file(item("B.info.info/real.gif"));
  write_file(library() / "escape.txt");
  write_file(item("NoAsset.info/metadata.json"), "{}");
  // A thumbnail does not stand in for the original, so this item becomes a failure.
  write_file(item("NoAsset.info/x_thumbnail.png"));
  // Valid JSON that is not an object has its own reason, separate from the unparsable text of
  // Broken.info.
  write_file(item("Array.info/metadata.json"), "[1]");
  write_file(item("Array.info/file.png"));
  write_file(item("Broken.info/metadata.json"), "{");
  write_file(item("Broken.info/file.png"));
  write_file(item("loose.png"));
  fs::create_directories(item("NotAnItem"));

  const Json started = start("  " + library().string() + "\n");
  EXPECT_EQ(started["library"], (Json{{"name", "Photos"}, {"path", library().string()}}));
  EXPECT_EQ(started["folders"], Json::parse(R"([{"id":"f1"}])"));
  // Six folders end in .info in either letter case. The loose file and the folder without that
  // ending are neither counted nor reported as failures.
  EXPECT_EQ(started["total"], 6);
  EXPECT_TRUE(started["sessionId"].get<std::string>().starts_with("eagle-offline-1700000000000-"));

  const Json all = read_all(started["sessionId"]);
  std::map<std::string, Json> items;
  // Keyed by file name, so the checks do not depend on the order in which the folders are read.
  for (const auto& i : all["items"]) items[fs::path(i["filePath"].get<std::string>()).filename().string()] = i;
  ASSERT_EQ(items.size(), 3u) << all.dump();
  EXPECT_EQ(items.at("photo.jpg")["id"], 7);
  EXPECT_EQ(items.at("photo.jpg")["thumbnailPath"], item("A.info/photo_thumbnail.png").string());
  // Without an id in the metadata the folder name serves, and only a lower-case ending is cut off:
  // ABC.INFO stays whole, while B.info.info loses both endings and becomes B.
  EXPECT_EQ(items.at("other.webp")["id"], "ABC.INFO");
  EXPECT_FALSE(items.at("other.webp").contains("thumbnailPath"));
  EXPECT_EQ(items.at("real.gif")["id"], "B");

  std::map<std::string, std::string> failures;
  for (const auto& f : all["failures"]) {
    failures[fs::path(f["filePath"].get<std::string>()).filename().string()] = f["reason"];
  }
  EXPECT_EQ(failures, (std::map<std::string, std::string>{{"NoAsset.info", "Eagle 原始素材文件缺失"},
                                                           {"Array.info", "Eagle 素材 metadata.json 格式无效"},
                                                           {"Broken.info", "无法读取 Eagle 素材 metadata.json"}}));
}

TEST_F(OfflineLibrary, StartRefusesWhatIsNoLibrary) {
  write_file(dir_ / "file.library");
  // Has an images folder, so it is refused for its name alone: nothing stands before the suffix.
  fs::create_directories(dir_ / ".library/images");
  // The suffix is accepted in upper case, so this folder gets past the name check and fails for
  // its missing images folder.
  fs::create_directories(dir_ / "Empty.LIBRARY");
  // A missing folder, a plain file and a wrong name share one message; a blank path has its own.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"   ", "无法打开 Eagle 资料库："},
      {(dir_ / "missing.library").string(), "请选择以 .library 结尾的 Eagle 资料库目录"},
      {(dir_ / "file.library").string(), "请选择以 .library 结尾的 Eagle 资料库目录"},
      {(dir_ / ".library").string(), "请选择以 .library 结尾的 Eagle 资料库目录"},
      {dir_.path().string(), "请选择以 .library 结尾的 Eagle 资料库目录"},
      {(dir_ / "Empty.LIBRARY").string(), "所选 .library 中没有 images 目录"},
  };
  for (const auto& c : cases) {
    const auto started = start_offline_library(c.path, clock_, velmora::test::kept());
    ASSERT_FALSE(started) << c.path;
    EXPECT_TRUE(started.error().starts_with(c.error)) << c.path << ": " << started.error();
  }
  // Adding images is enough to make the folder valid. Without a metadata.json the name comes from
  // the folder and the list of folders is empty.
  fs::create_directories(dir_ / "Empty.LIBRARY/images");
  const Json started = start((dir_ / "Empty.LIBRARY").string());
  EXPECT_EQ(started["library"]["name"], "Empty");
  EXPECT_EQ(started["folders"], Json::array());
  EXPECT_EQ(started["total"], 0);
}

TEST_F(OfflineLibrary, PagesThroughCommandsUntilDoneAndEndAtFinish) {
  for (const char* name : {"a.info", "b.info", "c.info"}) {
    write_file(item(std::string(name) + "/metadata.json"), "{}");
    write_file(item(std::string(name) + "/file.png"));
  }
  test::TestApp app(test::registry_of({bind_eagle_commands}));
  const Json started = app.call_ok("eagle_start_offline_library", {{"path", library().string()}});
  const std::string id = started["sessionId"];

  const Json first = app.call_ok("eagle_read_offline_page", {{"sessionId", id}, {"limit", 3}});
  EXPECT_EQ(first["items"].size(), 3u);
  // The page has taken all three entries and still says false; the flag comes with the next, empty
  // page. A reader must go on until done and not stop at a full count.
  EXPECT_EQ(first["done"], false);
  // The session id is trimmed, so the padded one reaches the same session.
  const Json second = app.call_ok("eagle_read_offline_page", {{"sessionId", " " + id + " "}, {"limit", 3}});
  EXPECT_EQ(second, (Json{{"items", Json::array()}, {"failures", Json::array()}, {"scanned", 3}, {"total", 3},
                          {"done", true}}));

  // Limit 0 reads one entry; a second start gets another id.
  const Json again = app.call_ok("eagle_start_offline_library", {{"path", library().string()}});
  EXPECT_NE(again["sessionId"], started["sessionId"]);
  EXPECT_EQ(app.call_ok("eagle_read_offline_page", {{"sessionId", again["sessionId"]}, {"limit", 0}})["items"].size(), 1u);
  // A negative limit is rejected and not turned into a huge unsigned page size.
  EXPECT_FALSE(app.call("eagle_read_offline_page", {{"sessionId", id}, {"limit", -1}}).ok);

  EXPECT_TRUE(app.call_ok("eagle_finish_offline_library", {{"sessionId", id}}).is_null());
  EXPECT_EQ(app.call_error("eagle_read_offline_page", {{"sessionId", id}}), "Eagle 离线导入会话已结束");
  // Finishing twice is harmless: the second call also answers null.
  EXPECT_TRUE(app.call_ok("eagle_finish_offline_library", {{"sessionId", id}}).is_null());
  // An id that was never issued gets the same message as a session that has ended.
  EXPECT_EQ(app.call_error("eagle_read_offline_page", {{"sessionId", "eagle-offline-never"}}), "Eagle 离线导入会话已结束");
}

}  // namespace
}  // namespace velmora::sources::eagle
