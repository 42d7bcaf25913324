/*
 * Checks how the data, state, desktop and download folders are derived from environment variables
 * and from user-dirs.dirs in the configuration folder. The environment is a map and the folders
 * are compared as paths only, so /home/u need not exist.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/known_folders.hpp"
#include "support/files.hpp"

namespace velmora::platform {
namespace {

// The returned lookup owns its map, so it outlives the argument. A missing name gives nullopt,
// which keeps an unset variable distinct from one set to an empty string.
EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(KnownFolders, FollowTheXdgVariablesWithTheirDefaults) {
  EXPECT_EQ(roaming_app_data_folder(environment({{"HOME", "/home/u"}})).value(), "/home/u/.local/share");
  EXPECT_EQ(roaming_app_data_folder(environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}})).value(), "/data");
  // Relative values are ignored, as the base-directory rules say.
  EXPECT_EQ(roaming_app_data_folder(environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}})).value(),
            "/home/u/.local/share");
  EXPECT_EQ(local_app_data_folder(environment({{"HOME", "/home/u"}})).value(), "/home/u/.local/state");
  // An absolute XDG value is enough on its own; HOME is needed only for the default.
  EXPECT_EQ(local_app_data_folder(environment({{"XDG_STATE_HOME", "/state"}})).value(), "/state");
  EXPECT_EQ(roaming_app_data_folder(environment({})).error(), "unknown path");
  // An empty HOME counts as none, so no path is built from it.
  EXPECT_EQ(roaming_app_data_folder(environment({{"HOME", ""}})).error(), "unknown path");
}

TEST(KnownFolders, TheDesktopComesFromUserDirs) {
  const test::TempDir folder;
  const std::filesystem::path& config = folder.path();
  const auto env = environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", config.string()}});
  // Must run before the loop below, which creates the file.
  EXPECT_EQ(desktop_folder(env).value(), "/home/u/Desktop");  // no user-dirs file

  // The rows cover $HOME expansion, a value with a space between other lines, a trailing slash
  // dropped ("$HOME/" gives /home/u), the last of two assignments winning, and a relative value
  // falling back to the default.
  const std::pair<std::string, std::string> cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/u/Schreibtisch"},
      {"# set by the user\nXDG_DESKTOP_DIR=\"/mnt/desk top\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "/mnt/desk top"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", "/home/u/Desktop"},
  };
  for (const auto& [content, expected] : cases) {
    // Opening the stream truncates the file, so each row's content replaces the one before.
    std::ofstream(config / "user-dirs.dirs") << content;
    EXPECT_EQ(desktop_folder(env).value(), expected) << content;
  }
  EXPECT_EQ(desktop_folder(environment({})).error(), "unknown path");
}

// Downloads go where user-dirs.dirs says, each folder by its own key.
TEST(KnownFolders, TheDownloadFolderComesFromUserDirs) {
  const test::TempDir folder;
  const auto env = environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", folder.path().string()}});
  EXPECT_EQ(download_folder(env).value(), "/home/u/Downloads");  // no user-dirs file
  // Both keys stand in one file with different values, so a lookup that took the wrong key would
  // show in one of the two checks below.
  std::ofstream(folder.path() / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(download_folder(env).value(), "/home/u/Fetched");
  EXPECT_EQ(desktop_folder(env).value(), "/home/u/Desk");
}

}  // namespace
}  // namespace velmora::platform
