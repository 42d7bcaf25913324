// One project file brought to a record's content: changed only while it
// holds what it is expected to hold, replaced whole with its mode kept, and
// refused (nothing written, nothing followed) where a name on the way or the
// file itself is a link, a second name, a FIFO or a folder, with a reason
// that says what it is.
#include "harness_turns/turn_change_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/files.hpp"

namespace velmora::harness_turns {
namespace {

using test::read_file_text;
using test::write_file_text;

const std::string kOutsideProjectText = "变更路径不在项目内：";

// A text record's side: the text, or nothing (absent).
using RecordedText = std::optional<std::string>;

RecordedContent content_of(const RecordedText& text) {
  return text ? RecordedContent::text(*text) : RecordedContent::absent();
}

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info{};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

class ProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = open_project_root(project.path().string());
    ASSERT_TRUE(root) << root.error();
    root_ = std::move(*root);
    write_file_text(outside.path() / "kept.txt", "kept");
  }

  core::Result<Settled> settle(const std::string& path, const RecordedText& expected, const RecordedText& wanted) {
    return settle_project_file(root_.get(), path, content_of(expected), content_of(wanted), random_);
  }

  test::TempDir project;
  test::TempDir outside;
  platform::UniqueFd root_;
  core::SeededRandom random_{7};
};

TEST_F(ProjectFile, ChangesOnlyWhatStillHoldsTheExpectedContent) {
  const auto file = project.path() / "plan.md";
  write_file_text(file, "old");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(settle("plan.md", "other", "new"), Settled::differs);
  EXPECT_EQ(read_file_text(file), "old");
  EXPECT_EQ(settle("plan.md", "old", "new"), Settled::changed);
  EXPECT_EQ(read_file_text(file), "new");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  // Already as wanted: not written again (a write would replace the file).
  EXPECT_EQ(settle("plan.md", "old", "new"), Settled::already);
  const auto inode = inode_of(file);
  EXPECT_EQ(settle("plan.md", "old", "new"), Settled::already);
  EXPECT_EQ(inode_of(file), inode);
  // Longer than anything it is compared with: neither.
  write_file_text(file, "new and much longer");
  EXPECT_EQ(settle("plan.md", "old", "new"), Settled::differs);
  // Nothing left behind beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(project.path()), {}), 1);
}

TEST_F(ProjectFile, MakesFoldersForANewFileAndRemovesOnlyTheName) {
  EXPECT_EQ(settle("a/b/made.txt", std::nullopt, "made"), Settled::changed);
  EXPECT_EQ(read_file_text(project.path() / "a/b/made.txt"), "made");
  EXPECT_EQ(settle("a/b/made.txt", "made", std::nullopt), Settled::changed);
  EXPECT_FALSE(std::filesystem::exists(project.path() / "a/b/made.txt"));
  // Gone already, or its folder never made: nothing to do.
  EXPECT_EQ(settle("a/b/made.txt", "made", std::nullopt), Settled::already);
  EXPECT_EQ(settle("none/made.txt", "made", std::nullopt), Settled::already);
  // Present where the turn left nothing: kept.
  write_file_text(project.path() / "mine.txt", "mine");
  EXPECT_EQ(settle("mine.txt", std::nullopt, "turn"), Settled::differs);
  EXPECT_EQ(read_file_text(project.path() / "mine.txt"), "mine");
}

TEST_F(ProjectFile, RefusesEveryNameItMayNotPassOrTouch) {
  const auto& root = project.path();
  std::filesystem::create_directory_symlink(outside.path(), root / "linked");
  std::filesystem::create_symlink(outside.path() / "kept.txt", root / "link.txt");
  std::filesystem::create_hard_link(outside.path() / "kept.txt", root / "second.txt");
  std::filesystem::create_directory_symlink(outside.path() / "later", root / "dangling");
  std::filesystem::create_directories(root / "folder.txt");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  write_file_text(root / "file", "a file");
  const std::string via_linked = "路径中的 linked 现在是符号链接，不会跟随链接修改，已保持现状";
  const std::string link(kPathIsLinkText);
  const struct {
    const char* path;
    RecordedText expected;
    RecordedText wanted;
    std::string reason;  // what the path, or a name on the way, is now
  } cases[] = {
      {"linked/kept.txt", "kept", "changed", via_linked},
      {"linked/kept.txt", "kept", std::nullopt, via_linked},
      {"linked/new/made.txt", std::nullopt, "x", via_linked},
      {"link.txt", "kept", "changed", link},
      {"link.txt", std::nullopt, "x", link},
      {"second.txt", "kept", "changed", std::string(kPathHasOtherNamesText)},
      {"dangling/made.txt", std::nullopt, "x", "路径中的 dangling 现在是符号链接，不会跟随链接修改，已保持现状"},
      {"folder.txt", std::nullopt, "x", "这个路径现在是文件夹，不是普通文件，已保持现状"},
      {"pipe.txt", std::nullopt, "x", "这个路径现在是命名管道（FIFO），不是普通文件，已保持现状"},
      {"file/inside.txt", std::nullopt, "x", "路径中的 file 现在是普通文件，不是文件夹，已保持现状"},
      // Paths that could name something outside never reach the files.
      {"../outside.txt", std::nullopt, "x", kOutsideProjectText + "../outside.txt"},
      {"/etc/hostname", std::nullopt, "x", kOutsideProjectText + "/etc/hostname"},
      {"a//b.txt", std::nullopt, "x", kOutsideProjectText + "a//b.txt"},
      {"a/./b.txt", std::nullopt, "x", kOutsideProjectText + "a/./b.txt"},
      {"", std::nullopt, "x", kOutsideProjectText},
      {"sub/", std::nullopt, "x", kOutsideProjectText + "sub/"},
  };
  for (const auto& c : cases) {
    const auto settled = settle(c.path, c.expected, c.wanted);
    ASSERT_FALSE(settled) << c.path;
    EXPECT_EQ(settled.error(), c.reason) << c.path;
  }
  EXPECT_EQ(read_file_text(outside.path() / "kept.txt"), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(root / "link.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "a"));
}

// A file the turn made too large to keep is known by its size and time: it
// is removed while both are what the turn left, kept once either changed,
// and never made again (there is nothing to write).
TEST_F(ProjectFile, AFileKnownOnlyByItsSizeAndTimeIsRemovedWhileBothHold) {
  const auto file = project.path() / "render.bin";
  write_file_text(file, "rendered");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const auto stamp = [&](std::uint64_t size, std::int64_t nanoseconds) {
    RecordedContent content{true, size, std::nullopt, nanoseconds, std::nullopt};
    return content;
  };
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  const auto settle_stamp = [&](const RecordedContent& expected, const RecordedContent& wanted) {
    return settle_project_file(root_.get(), "render.bin", expected, wanted, random_);
  };
  EXPECT_EQ(settle_stamp(stamp(8, modified + 1), RecordedContent::absent()), Settled::differs);
  EXPECT_EQ(settle_stamp(stamp(9, modified), RecordedContent::absent()), Settled::differs);
  EXPECT_EQ(settle_stamp(RecordedContent::absent(), stamp(8, modified + 1)), Settled::differs);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(settle_stamp(stamp(8, modified), RecordedContent::absent()), Settled::changed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(settle_stamp(RecordedContent::absent(), stamp(8, modified)), Settled::unrecorded);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(RecordPaths, AreNamesJoinedBySlashes) {
  for (const char* path : {"plan.md", "a/b/c.txt", "with space/..dots..", ".hidden"}) {
    EXPECT_TRUE(is_record_path(path)) << path;
  }
  for (const std::string& path : {std::string(), std::string("/a"), std::string("a/"), std::string("a//b"),
                                  std::string("./a"), std::string("a/.."), std::string("a\0b", 3),
                                  std::string(256, 'n'), std::string("a/") + std::string(256, 'n')}) {
    EXPECT_FALSE(is_record_path(path)) << path;
  }
}

}  // namespace
}  // namespace velmora::harness_turns
