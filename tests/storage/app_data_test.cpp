#include <gtest/gtest.h>

#include <map>

#include "storage/app_data.hpp"
#include "storage/clock_time.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;

platform::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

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
  EXPECT_EQ(resolve_app_data_dir("com.velmora.app", environment({})), ".");
}

TEST(ClockTime, StoredTimesNeverGoBelowZero) {
  EXPECT_EQ(now_unix_millis(core::ManualClock(-1)), 0u);
  EXPECT_EQ(now_unix_millis(core::ManualClock(1999)), 1999u);
  EXPECT_EQ(now_unix_nanos(core::ManualClock(3)), 3'000'000u);
  EXPECT_GT(now_unix_nanos(core::system_clock()), 1'600'000'000'000'000'000u);
}

}  // namespace
}  // namespace velmora::storage
