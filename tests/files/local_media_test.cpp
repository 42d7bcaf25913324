// The local media commands' bodies: copying a local file into a cache folder
// once, and storing a dropped file.
#include "files/local_media.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "storage/result_directories.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::files {
namespace {

using storage::testing::read_file;
using storage::testing::ScratchDir;
using storage::testing::write_file;

// The body is plain text under an image type, so the tests using this depend on the label and the
// encoding, not on decodable pixels.
std::string data_url(std::string_view body, std::string_view mime = "image/png") {
  return "data:" + std::string(mime) + ";base64," + core::base64_encode(storage::testing::bytes_of(body));
}

// --- cache_local_file_to_dir -------------------------------------------------------

class CacheLocalFileTest : public ::testing::Test {
 protected:
  // Leaving dir out passes nullopt, which selects cache_dir_ as long as no folder is configured
  // under app_data_.
  core::Result<std::string> cache(const std::filesystem::path& path, std::optional<std::string> dir = std::nullopt) {
    return cache_local_file_to_dir(app_data_, path.string(), dir, velmora::test::kept(), clock_, random_);
  }
  // Members are initialized in declaration order, so root_ must stay above the two paths built
  // from it. GoogleTest makes a new fixture for each test, which gives each one an empty folder
  // and a freshly seeded generator.
  ScratchDir root_;
  std::filesystem::path app_data_ = root_ / "app-data";
  std::filesystem::path cache_dir_ = app_data_ / "web_image_cache";
  core::ManualClock clock_{42};
  core::SeededRandom random_{42};
};

TEST_F(CacheLocalFileTest, LeavesWhatIsNoRegularFileAlone) {
  // A missing file and a folder both succeed with the path they were given, and not even the cache
  // folder is created for them.
  EXPECT_EQ(cache(root_ / "missing.png").value(), (root_ / "missing.png").string());
  EXPECT_EQ(cache(root_.path()).value(), root_.path().string());
  EXPECT_FALSE(std::filesystem::exists(cache_dir_));
}

TEST_F(CacheLocalFileTest, CopiesOnceAndNumbersOtherContentUnderTheSameName) {
  write_file(root_ / "one/a.png", "first");
  write_file(root_ / "two/a.png", "second");
  auto copied = cache(root_ / "one/a.png");
  ASSERT_TRUE(copied);
  // The command returns a path with links resolved, so the expected folder goes through canonical
  // too. That works only after the copy, since canonical fails on a folder that does not exist.
  EXPECT_EQ(*copied, (std::filesystem::canonical(cache_dir_) / "a.png").string());
  EXPECT_EQ(cache(root_ / "one/a.png").value(), *copied);  // identical copy reused
  EXPECT_EQ(cache(*copied).value(), *copied);              // already inside: nothing copied
  // The name a.png is held by "first", and the content here is "second", so the copy moves on to
  // the first free number, which is 2.
  auto numbered = cache(root_ / "two/a.png");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(std::filesystem::path(*numbered).filename(), "a_2.png");
  EXPECT_EQ(read_file(*numbered), "second");
}

TEST_F(CacheLocalFileTest, NeverOverwritesWhenEveryNumberedNameIsTaken) {
  write_file(cache_dir_ / "x.png", "taken");
  // Together with x.png this takes 999 names. Each file's content differs from "mine", so none of
  // them can be reused as an identical copy.
  for (int n = 2; n <= 999; ++n) write_file(cache_dir_ / ("x_" + std::to_string(n) + ".png"), "taken " + std::to_string(n));
  write_file(root_ / "x.png", "mine");
  auto copied = cache(root_ / "x.png");
  ASSERT_TRUE(copied);
  // Once the numbers run out, the name gets a hyphen and 16 hex digits instead of an underscore
  // and a number. The match covers the whole name, so x_1000.png would fail.
  EXPECT_TRUE(std::regex_match(std::filesystem::path(*copied).filename().string(), std::regex("x-[0-9a-f]{16}\\.png")))
      << *copied;
  EXPECT_EQ(read_file(*copied), "mine");
  EXPECT_EQ(read_file(cache_dir_ / "x.png"), "taken");
}

TEST_F(CacheLocalFileTest, UsesTheNamedFolder) {
  write_file(root_ / "a.webp", "w");
  auto copied = cache(root_ / "a.webp", "pictures");
  ASSERT_TRUE(copied);
  EXPECT_EQ(std::filesystem::path(*copied).parent_path(), std::filesystem::canonical(app_data_ / "pictures"));
  // The configured path is read with its surrounding spaces and newline trimmed. A folder argument
  // of blanks counts as none, so this setting decides, whereas "pictures" above was taken as a
  // folder inside app_data_.
  write_file(app_data_ / "web_image_cache_dir.txt", "  " + (root_ / "configured").string() + "\n");
  auto configured = cache(root_ / "a.webp", "   ");
  ASSERT_TRUE(configured);
  EXPECT_EQ(std::filesystem::path(*configured).parent_path(), std::filesystem::canonical(root_ / "configured"));
}

// --- save_dropped_file ------------------------------------------------------------

TEST(SaveDroppedFile, GoesToUploadsOrTheResultMediaFolder) {
  ScratchDir root;
  core::ManualClock clock(42);
  core::SeededRandom seeded(42);
  const auto app_data = root / "app-data";
  auto plain = save_dropped_file(app_data, "drop.png", data_url("d1"), false, velmora::test::kept(), clock, seeded);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::filesystem::path(*plain).parent_path(), app_data / "uploads");
  // Asking for the result folder is not enough by itself: until a result directory is saved, the
  // file still lands in uploads.
  auto generated = save_dropped_file(app_data, "gen.png", data_url("d2"), true, velmora::test::kept(), clock, seeded);
  ASSERT_TRUE(generated);
  EXPECT_EQ(std::filesystem::path(*generated).parent_path(), app_data / "uploads");  // no result directory chosen

  std::filesystem::create_directories(root / "results");
  // The choice is stored under app_data, which is how the next call, otherwise made the same way,
  // finds results/media.
  ASSERT_TRUE(storage::save_result_directories(app_data, root / "results", velmora::test::kept(), seeded));
  generated = save_dropped_file(app_data, "gen.png", data_url("d3"), true, velmora::test::kept(), clock, seeded);
  ASSERT_TRUE(generated);
  EXPECT_EQ(std::filesystem::path(*generated).parent_path(), std::filesystem::canonical(root / "results") / "media");
}

}  // namespace
}  // namespace velmora::files
