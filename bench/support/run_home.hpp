#pragma once
// A user's home for benchmark runs of the program: a temporary folder
// holding the data folder and every folder velmora may write to, with
// nothing of the user's session (no session bus, no cloud address, no
// resource folder of the environment's).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace velmora::bench {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class RunHome {
 public:
  explicit RunHome(std::string_view name) : folder_(name) {
    std::filesystem::create_directories(folder_.path() / "run");
    std::filesystem::permissions(folder_.path() / "run", std::filesystem::perms::owner_all);
  }
  // The variables a run is given on top of the bench's own environment.
  Environment environment() const {
    const std::filesystem::path home = folder_.path();
    return {{"VELMORA_APP_DATA_DIR", (home / "data").string()},
            {"HOME", home.string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"XDG_DATA_HOME", (home / "share").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"VELMORA_RESOURCE_DIR", std::nullopt},
            {"VELMORA_CLOUD_API_BASE", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

}  // namespace velmora::bench
