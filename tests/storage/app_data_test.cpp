/*
 * Checks how the application's data folder is chosen from environment variables and then created.
 * The environment is a map passed in as a lookup function, so the tests do not depend on the real
 * one.
 */
#include <gtest/gtest.h>

#include <map>

#include "storage/app_data.hpp"
#include "core/clock.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;

// The closure owns the map. An absent name gives no value, whereas a name set to "" gives an empty
// string, a difference the override test needs.
platform::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// The override beats the other variables and is used as it stands; the id is appended only below
// the data folders. An empty override with nothing else set ends in an error.
TEST(AppDataDir, FollowsTheOverrideThenTheRoamingFolder) {
  const std::string id = "com.velmora.app";
  EXPECT_EQ(app_data_dir_strict(id, environment({{"HOME", "/home/u"}})).value(), "/home/u/.local/share/com.velmora.app");
  EXPECT_EQ(app_data_dir_strict(id, environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}})).value(),
            "/xdg/com.velmora.app");
  EXPECT_EQ(app_data_dir_strict(id, environment({{"HOME", "/home/u"}, {"VELMORA_APP_DATA_DIR", "/portable"}})).value(),
            "/portable");
  EXPECT_EQ(app_data_dir_strict(id, environment({{"VELMORA_APP_DATA_DIR", ""}})).error(), "unknown path");
}

TEST(AppDataDir, TheResolvedDirectoryIsCreatedUnlessUnknown) {
  ScratchDir dir;
  const auto resolved = resolve_app_data_dir("com.velmora.app", environment({{"XDG_DATA_HOME", dir.path().string()}}));
  EXPECT_EQ(resolved, dir / "com.velmora.app");
  EXPECT_TRUE(std::filesystem::is_directory(resolved));
  // Where the strict call would report an error, this one falls back to the current directory.
  EXPECT_EQ(resolve_app_data_dir("com.velmora.app", environment({})), ".");
}

}  // namespace
}  // namespace velmora::storage
