// Opening beneath a root: links planted below it (to a folder, to a file,
// dangling towards a folder made later), "..", absolute names and a file in
// place of a folder are all refused, and nothing outside is made or written.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/beneath_root.hpp"
#include "support/files.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(BeneathRoot, NeverFollowsALinkOutOfTheRoot) {
  test::TempDir root;
  test::TempDir outside;
  fs::create_directories(root / "real");
  std::ofstream(outside / "f.txt") << "kept";
  std::ofstream(root / "file.txt") << "a file";
  fs::create_directory_symlink(outside.path(), root / "link-dir");
  fs::create_symlink(outside / "f.txt", root / "link-file");
  fs::create_directory_symlink(outside / "later", root / "dangling");
  const UniqueFd opened_root(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(opened_root);

  const struct {
    std::string path;
    bool create;
    bool allowed;
  } folders[] = {
      {"real", false, true},          {"real/new/deeper", true, true}, {"link-dir", false, false},
      {"link-dir/sub", true, false},  {"dangling/sub", true, false},   {"../x", true, false},
      {"real/../real", false, false}, {"/etc", false, false},          {"file.txt/sub", true, false},
      {"missing", false, false},
  };
  for (const auto& c : folders) {
    const auto folder = open_folder_beneath(opened_root.get(), c.path, c.create);
    EXPECT_EQ(folder.has_value(), c.allowed) << c.path << (folder ? "" : ": " + folder.error());
  }
  EXPECT_TRUE(fs::is_directory(root / "real" / "new" / "deeper"));

  const struct {
    std::string path;
    bool allowed;
  } files[] = {{"real/new.txt", true}, {"link-file", false}, {"link-dir/f.txt", false}, {"dangling/f.txt", false}};
  for (const auto& c : files) {
    const auto file = open_file_beneath(opened_root.get(), c.path, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(file.has_value(), c.allowed) << c.path << (file ? "" : ": " + file.error());
  }
  EXPECT_TRUE(fs::exists(root / "real" / "new.txt"));
  EXPECT_EQ(test::read_file_text(outside / "f.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside / "sub"));
  EXPECT_FALSE(fs::exists(outside / "later"));
}

}  // namespace
}  // namespace velmora::platform
