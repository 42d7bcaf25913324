#include <gtest/gtest.h>

#include <regex>

#include "core/clock.hpp"
#include "storage/file_names.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;
using testing::write_file;

// `count` copies of `c`, then `tail` (built in place: GCC 12 misreads the
// bounds of concatenated temporaries).
std::string repeated(char c, std::size_t count, std::string_view tail = {}) {
  std::string text(count, c);
  text.append(tail);
  return text;
}

TEST(SanitizeFileName, FollowsTheCleaningRules) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"x:y?.txt", "x_y_.txt"},
      {"  ..report..  ", "report"},
      {". .", "dropped_file"},  // dots first, then the space between them
      {"", "dropped_file"},
      {repeated('a', 130), repeated('a', 120)},
      {repeated('b', 119, " tail"), repeated('b', 119, " ")},  // no trim after the cut
      {"a\"b*c/d\\e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xC2\x85name", "c1_name"},          // U+0085, a C1 control
      {"照片 2024.png", "照片 2024.png"},       // letters and spaces stay
      {"\xE3\x80\x80name\xE3\x80\x80", "name"},  // ideographic space is white space
      {"bad\xFFutf", "bad\xEF\xBF\xBDutf"},     // repaired, not dropped
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_file_name(input), expected) << input;
}

// `count` copies of a (multi-byte) character, then `tail`.
std::string repeated_text(std::string_view unit, std::size_t count, std::string_view tail = {}) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append(unit);
  text.append(tail);
  return text;
}

// The file system takes 255 bytes, not 255 characters: wide names are cut on
// a character boundary, keeping a short extension.
TEST(SanitizeFileName, CutsToTheFileSystemsBytesOnACharacterBoundary) {
  struct Case {
    std::string input;
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {repeated_text("图", 130), 255, repeated_text("图", 85)},
      {repeated_text("中", 78, ".png"), 255, repeated_text("中", 78, ".png")},  // 238 bytes fit
      {repeated_text("中", 78, ".png"), 235, repeated_text("中", 77, ".png")},  // room left for a prefix
      {repeated_text("😀", 70), 255, repeated_text("😀", 63)},                  // four-byte characters
      {repeated_text("中", 100, ".averyveryverylongextension"), 255, repeated_text("中", 85)},
      {repeated('a', 130, ".jpeg"), 255, repeated('a', 115, ".jpeg")},  // the 120 characters keep the extension too
      {"a.b.c", 3, "a.c"},
  };
  for (const auto& [input, max_bytes, expected] : cases) {
    const std::string cleaned = sanitize_file_name(input, max_bytes);
    EXPECT_EQ(cleaned, expected) << input;
    EXPECT_LE(cleaned.size(), max_bytes);
  }
}

TEST(PathExtension, ReadsTheLastDotOfTheLastComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;
  } cases[] = {
      {"/a/Photo.JPG", "JPG"}, {"README", std::nullopt}, {".gitignore", std::nullopt}, {"..", std::nullopt},
      {"a.", ""},              {"a.tar.gz", "gz"},       {"dir.d/file", std::nullopt},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(path_extension(path), extension) << path;
  EXPECT_EQ(lower_extension("/x/Photo.JPG"), "jpg");
  EXPECT_EQ(lower_extension("/x/a.\xFF"), "");  // not UTF-8: none
}

TEST(DisplayPath, LeavesPosixPathsAsTheyAre) {
  EXPECT_EQ(display_path_string("/home/a b/c.png"), "/home/a b/c.png");
  EXPECT_EQ(display_path_string(std::filesystem::path("/tmp/\xFFx")), "/tmp/\xEF\xBF\xBDx");
}

TEST(NextFreeNumberedPath, PicksTheFirstFreeVariant) {
  ScratchDir dir;
  EXPECT_EQ(next_free_numbered_path(dir / "a.png"), dir / "a.png");
  write_file(dir / "a.png", "1");
  write_file(dir / "a_2.png", "2");
  EXPECT_EQ(next_free_numbered_path(dir / "a.png"), dir / "a_3.png");
  write_file(dir / "readme", "r");
  EXPECT_EQ(next_free_numbered_path(dir / "readme"), dir / "readme_2");
  // A dangling link holds its name.
  std::filesystem::create_symlink(dir / "nowhere", dir / "b.png");
  EXPECT_EQ(next_free_numbered_path(dir / "b.png"), dir / "b_2.png");
}

TEST(NextFreeNumberedPath, GivesThePathBackWhenEveryVariantIsTaken) {
  ScratchDir dir;
  write_file(dir / "x.txt", "");
  for (int n = 2; n <= 999; ++n) write_file(dir / ("x_" + std::to_string(n) + ".txt"), "");
  EXPECT_EQ(next_free_numbered_path(dir / "x.txt"), dir / "x.txt");
}

TEST(DefaultLocalFileStem, NamesTheCurrentMillisecond) {
  core::ManualClock clock(1'700'000'000'123);
  EXPECT_EQ(default_local_file_stem(clock), "local_file_1700000000123");
  core::ManualClock before_epoch(-5);
  EXPECT_EQ(default_local_file_stem(before_epoch), "local_file_0");
}

}  // namespace
}  // namespace velmora::storage
