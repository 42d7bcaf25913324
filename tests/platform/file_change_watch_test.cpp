// The change notices a cached file is read again by: every way the file's
// content can become another is noticed once, and nothing else is.
#include "platform/file_change_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/files.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileChangeWatch, EachChangeOfTheFileIsNoticedOnceAndOthersNot) {
  test::TempDir scratch;
  const fs::path file = scratch / "shortcuts.json";
  std::ofstream(file) << "{}";
  FileChangeWatch watch(file);
  EXPECT_FALSE(watch.changed()) << "nothing happened yet";

  const struct {
    const char* what;
    std::function<void()> change;
    bool noticed;
  } cases[] = {
      {"written in place", [&] { std::ofstream(file) << R"({"a":1})"; }, true},
      {"replaced by a rename",
       [&] {
         std::ofstream(scratch / "next.tmp") << R"({"a":2})";
         fs::rename(scratch / "next.tmp", file);
       },
       true},
      {"another file of the folder written", [&] { std::ofstream(scratch / "other.json") << "x"; }, false},
      {"another file renamed", [&] { fs::rename(scratch / "other.json", scratch / "other2.json"); }, false},
      {"read", [&] { (void)test::read_file_text(file); }, false},
      {"removed", [&] { fs::remove(file); }, true},
      {"made again", [&] { std::ofstream(file) << "{}"; }, true},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(watch.changed(), c.noticed) << c.what;
    EXPECT_FALSE(watch.changed()) << c.what << ": noticed twice";
  }
}

// Looking at the queue takes nothing from it: a notice stays for changed(),
// whichever file of the folder it names.
TEST(FileChangeWatch, QueuedNoticesAreSeenWithoutTakingThem) {
  test::TempDir scratch;
  const fs::path file = scratch / "shortcuts.json";
  std::ofstream(file) << "{}";
  FileChangeWatch watch(file);
  EXPECT_FALSE(watch.notices_queued());
  std::ofstream(file) << R"({"a":1})";
  EXPECT_TRUE(watch.notices_queued());
  EXPECT_TRUE(watch.notices_queued()) << "looking took the notice";
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.notices_queued());
  std::ofstream(scratch / "other.json") << "x";
  EXPECT_TRUE(watch.notices_queued());
  EXPECT_FALSE(watch.changed());
  EXPECT_FALSE(watch.notices_queued());
}

TEST(FileChangeWatch, AFolderMovedAwayCountsAsAChangeAndIsWatchedAnew) {
  test::TempDir scratch;
  const fs::path folder = scratch / "data";
  fs::create_directories(folder);
  std::ofstream(folder / "shortcuts.json") << "{}";
  FileChangeWatch watch(folder / "shortcuts.json");
  fs::rename(folder, scratch / "gone");
  fs::create_directories(folder);
  EXPECT_TRUE(watch.changed());
  // The new folder at the same path is the one watched from now on.
  std::ofstream(folder / "shortcuts.json") << R"({"a":1})";
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

}  // namespace
}  // namespace velmora::platform
