#pragma once
// Which Rhino 8 and 9 are installed and how the plug-in is registered in
// each: the registry layout the registration writes and every status check
// reads, and the detection that builds one RhinoInstallation per major.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/file_registry.hpp"
#include "rhino/plugin_identity.hpp"
#include "rhino/plugin_payload.hpp"

namespace velmora::rhino {

// HKEY_CURRENT_USER\SOFTWARE\McNeel\Rhinoceros\<major>.0\Plug-Ins\<guid>
std::string plugin_key(int major);
// ...\<major>.0\<branch>\Plug-ins\<guid>, branch "Global Options" or "Global Settings".
std::string load_protection_key(int major, std::string_view branch);
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER \SOFTWARE\McNeel\Rhinoceros\<major>.0\Install
std::string install_key(std::string_view hive, int major);

struct RhinoInstallation {
  std::uint8_t major = 0;
  std::string exe_path;
  bool running = false;
  bool running_state_uncertain = false;
  std::vector<std::string> runtime_modes;
  std::optional<std::string> plugin_path;
  bool installed = false;
  std::optional<std::uint32_t> load_mode;
  std::optional<std::uint32_t> load_protection;
  std::optional<bool> running_as_current_user;
  std::optional<bool> command_registered;
  std::optional<std::string> plugin_load_state;
  std::vector<std::string> conflicting_package_paths;
};
core::Json installations_json(const std::vector<RhinoInstallation>& installations);

// The folder of an installed Rhino major: the Install key's Path, accepted
// only when it holds RhinoCommon.dll and RhinoCore.dll.
std::optional<std::filesystem::path> locate_rhino_install(const platform::FileRegistry& registry, int major);

// The current payload of a major (select_rhino_plugin_payload), or why
// there is none.
using PayloadSource = std::function<core::Result<Payload>(int major)>;

struct DetectionContext {
  const platform::FileRegistry* registry = nullptr;
  // What the process tree keeps from children, which Rhino's package
  // folders are read and written checked against; always set.
  const platform::KeptFromChildren* kept = nullptr;
  PayloadSource payload;
  std::filesystem::path beta_folder;  // the plug-ins' start-up logs
  // The roaming application-data folder holding Rhino's package scan
  // folders; nothing when it cannot be determined.
  std::optional<std::filesystem::path> roaming_folder;
};
// Rhino 8 before Rhino 9; a major whose program is not found is left out.
core::Result<std::vector<RhinoInstallation>> read_rhino_installation(const DetectionContext& context);

// False when an installation lacks the plug-in files, its command or has
// conflicting packages, or (strict) is not set to load without asking.
bool installation_complete(const RhinoInstallation& installation, bool strict);
bool any_installation_incomplete(const std::vector<RhinoInstallation>& installations, bool strict);

// The install run's verification failure, naming each installation that
// did not read back complete:
// "Rhino 9: files verified=false, command registered=Some(true), load mode=None, ..."
std::string installation_verification_failure(const std::vector<RhinoInstallation>& incomplete);

// The value's text read as an unsigned 32-bit decimal, with surrounding
// white space and one leading "+" allowed.
std::optional<std::uint32_t> parse_u32_text(std::string_view text);

}  // namespace velmora::rhino
