#include "storage/download_destination.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

platform::EnvLookup home_at(const std::filesystem::path& home) {
  return [home](std::string_view name) -> std::optional<std::string> {
    const std::map<std::string_view, std::string> values = {{"HOME", home.string()},
                                                            {"XDG_CONFIG_HOME", (home / "config").string()}};
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Each download gets a name of its own in ~/Downloads (made when missing),
// held as an empty file: a name taken by the user's file or by an earlier
// download goes to the next free one, and a name that would leave the
// folder stays inside it.
TEST(DownloadDestination, EachDownloadHoldsAFreeNameInTheDownloadFolder) {
  const test::TempDir home;
  const auto env = home_at(home.path());
  const auto folder = home.path() / "Downloads";
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"report.txt", folder / "report.txt"},
      {"report.txt", folder / "report_2.txt"},
      {"../../.bashrc", folder / "_.._.bashrc"},
      {"", folder / "dropped_file"},
  };
  for (const auto& [suggested, expected] : cases) {
    const auto destination = download_destination(env, suggested, velmora::test::kept());
    ASSERT_TRUE(destination.has_value()) << suggested << ": " << destination.error();
    EXPECT_EQ(*destination, expected) << suggested;
    EXPECT_TRUE(std::filesystem::is_regular_file(*destination));
    EXPECT_EQ(std::filesystem::file_size(*destination), 0U);
  }
  std::ofstream(folder / "notes.txt") << "the user's";
  EXPECT_EQ(download_destination(env, "notes.txt", velmora::test::kept()).value(), folder / "notes_2.txt");
  std::ifstream kept(folder / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's");
}

TEST(DownloadDestination, FailsWhereNoFolderCanBeHad) {
  const test::TempDir home;
  std::ofstream(home.path() / "Downloads") << "a file, not a folder";
  EXPECT_FALSE(download_destination(home_at(home.path()), "a.txt", velmora::test::kept()).has_value());
  const platform::EnvLookup nothing = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(download_destination(nothing, "a.txt", velmora::test::kept()).error(), platform::kUnknownFolderText);
}

}  // namespace
}  // namespace velmora::storage
