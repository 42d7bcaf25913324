#pragma once
// Where the program's resource folder lies (the harness runtime and the other
// files shipped beside the program), found as an installed program finds its
// own: a chosen folder first, else the build tree's layout, else the install
// prefix's share folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace velmora::app {

inline constexpr std::string_view kResourceDirVariable = "VELMORA_RESOURCE_DIR";

struct ResourceFolder {
  // The folder the run uses; empty when none was chosen and none was found.
  std::filesystem::path dir;
  // Every folder looked at, in order (for the start-up line when none is there).
  std::vector<std::filesystem::path> looked_at;
  bool found() const { return !dir.empty(); }
};

// `chosen` (--resources) wins, then VELMORA_RESOURCE_DIR when set and not
// empty: a chosen folder is used existing or not, made absolute against the
// working folder at start. Otherwise the
// first existing folder of: `resources` beside the executable (the build
// tree), then `../share/velmora` from the executable's folder (an installed
// tree, <prefix>/bin/velmora and <prefix>/share/velmora).
ResourceFolder find_resource_folder(const std::optional<std::filesystem::path>& chosen,
                                    const platform::EnvLookup& env,
                                    const std::optional<std::filesystem::path>& executable);

// The one start-up line about the resource folder, or nothing when the
// folder is there with its harness runtime.
std::optional<std::string> resource_folder_warning(const ResourceFolder& folder);

}  // namespace velmora::app
