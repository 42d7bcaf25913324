// The list of every data folder the program ran on: each run adds its own
// once, the list stays owner-only in the local data folder's secrets folder,
// and what cannot stand in it (a relative path, a line break) is never added.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "storage/known_data_folders.hpp"
#include "support/files.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;

TEST(KnownDataFolders, EachRunAddsItsFolderOnceAndTheListIsTheOwnersAlone) {
  test::TempDir root;
  const fs::path local = root / "state" / "com.velmora.app";
  core::Random& random = core::os_random();
  const fs::path first = root / "first";
  const fs::path second = root / "second";
  EXPECT_EQ(remember_data_folder(local, first, random), std::vector<fs::path>{first});
  EXPECT_EQ(remember_data_folder(local, second, random), (std::vector<fs::path>{first, second}));
  EXPECT_EQ(remember_data_folder(local, first, random), (std::vector<fs::path>{first, second}));
  // Nothing to add: the list as it stands.
  EXPECT_EQ(remember_data_folder(local, {}, random), (std::vector<fs::path>{first, second}));
  for (const fs::path& refused : {fs::path("relative/data"), root / "line\nbreak"}) {
    EXPECT_EQ(remember_data_folder(local, refused, random), (std::vector<fs::path>{first, second})) << refused;
  }
  EXPECT_EQ(known_data_folders(local), (std::vector<fs::path>{first, second}));
  EXPECT_TRUE(known_data_folders(root / "nowhere").empty());
  EXPECT_FALSE(fs::exists(root / "nowhere")) << "reading the list writes nothing";
  const fs::path list = known_data_folders_folder(local) / std::string(kKnownDataFoldersName);
  EXPECT_EQ(test::read_file_text(list), first.string() + "\n" + second.string() + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(known_data_folders_folder(local).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat(list.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0U);
}

}  // namespace
}  // namespace velmora::storage
