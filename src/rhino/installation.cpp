#include "rhino/installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <fstream>

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "rhino/payload_folders.hpp"
#include "rhino/yak_packages.hpp"

namespace velmora::rhino {

namespace {

std::string rhino_key(std::string_view hive, int major) {
  return std::string(hive) + "\\SOFTWARE\\McNeel\\Rhinoceros\\" + std::to_string(major) + ".0";
}

bool plain_file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> find_rhino_exe(const platform::FileRegistry& registry, int major) {
  for (const auto* hive : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
    const auto key = install_key(hive, major);
    std::vector<std::filesystem::path> candidates;
    if (auto exe = registry.read_text(key, "ExePath"); exe && !core::trim_unicode(*exe).empty()) {
      candidates.emplace_back(*exe);
    }
    if (auto path = registry.read_text(key, "Path"); path && !core::trim_unicode(*path).empty()) {
      candidates.push_back(std::filesystem::path(*path) / "Rhino.exe");
      candidates.push_back(std::filesystem::path(*path) / "System" / "Rhino.exe");
    }
    for (const auto& candidate : candidates) {
      if (candidate.is_absolute() && plain_file_exists(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

struct RhinoProcess {
  std::uint64_t pid = 0;
  std::optional<std::string> exe;
  uid_t owner = 0;
};

// Processes whose program file is Rhino.exe (any case), from /proc.
std::vector<RhinoProcess> rhino_processes() {
  std::vector<RhinoProcess> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (link_error || !core::equals_ignore_ascii_case(exe.filename().string(), "rhino.exe")) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;
    found.push_back({std::stoull(name), exe.string(), info.st_uid});
  }
  return found;
}

// The last load record of the plug-in in the process's start-up log.
std::string plugin_load_state(const std::filesystem::path& beta_folder, std::uint64_t pid,
                              const std::optional<std::string>& plugin_path) {
  if (!plugin_path || beta_folder.empty()) return "awaiting";
  std::ifstream log(beta_folder / ("startup-" + std::to_string(pid) + ".log"));
  std::string state = "awaiting";
  std::string line;
  while (std::getline(log, line)) {
    auto record = core::parse_json(line);
    if (!record || !record->is_object()) continue;
    const auto* phase = core::json_find(*record, "phase");
    const auto* assembly = core::json_find(*record, "assembly");
    if (!phase || !phase->is_string() || !assembly || !assembly->is_string() ||
        !core::equals_ignore_ascii_case(assembly->get<std::string>(), *plugin_path)) {
      continue;
    }
    const auto text = phase->get<std::string>();
    if (text == "plugin.load.completed") state = "loaded";
    if (text == "plugin.load.failed") state = "failed";
    if (text == "plugin.shutdown") state = "awaiting";
  }
  return state;
}

template <class T>
core::Json optional_json(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

std::string plugin_key(int major) {
  return rhino_key("HKEY_CURRENT_USER", major) + "\\Plug-Ins\\" + std::string(kPluginGuid);
}

std::string load_protection_key(int major, std::string_view branch) {
  return rhino_key("HKEY_CURRENT_USER", major) + "\\" + std::string(branch) + "\\Plug-ins\\" + std::string(kPluginGuid);
}

std::string install_key(std::string_view hive, int major) { return rhino_key(hive, major) + "\\Install"; }

std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
  text = core::trim_unicode(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> locate_rhino_install(const platform::FileRegistry& registry, int major) {
  auto path = registry.read_text(install_key("HKEY_LOCAL_MACHINE", major), "Path");
  if (!path || path->empty()) return std::nullopt;
  const std::filesystem::path folder(*path);
  if (!plain_file_exists(folder / "RhinoCommon.dll") || !plain_file_exists(folder / "RhinoCore.dll")) return std::nullopt;
  return folder;
}

core::Result<std::vector<RhinoInstallation>> read_rhino_installation(const DetectionContext& context) {
  if (!context.registry) return core::fail(std::string("Could not read Rhino installation status: no registry"));
  const auto& registry = *context.registry;
  const auto processes = rhino_processes();
  std::vector<RhinoInstallation> found;
  for (const int major : {8, 9}) {
    auto exe = find_rhino_exe(registry, major);
    if (!exe) continue;
    RhinoInstallation installation;
    installation.major = static_cast<std::uint8_t>(major);
    installation.exe_path = *exe;
    installation.plugin_path = registry.read_text(plugin_key(major) + "\\PlugIn", "FileName");
    installation.load_mode = registry.read_number(plugin_key(major), "LoadMode");
    const auto command = registry.read_text(plugin_key(major) + "\\CommandList", "Velmora");
    // The value must be exactly the one the installer writes: Rhino reads the
    // command name from it as written.
    installation.command_registered = command == "2;Velmora";
    for (const auto* branch : {"Global Options", "Global Settings"}) {
      const auto value = registry.read(load_protection_key(major, branch), "LoadProtection");
      std::optional<std::uint32_t> number;
      if (value && std::holds_alternative<std::string>(*value)) number = parse_u32_text(std::get<std::string>(*value));
      if (value && std::holds_alternative<std::uint32_t>(*value)) number = std::get<std::uint32_t>(*value);
      if (number) {
        installation.load_protection = number;
        break;
      }
    }
    bool all_owners_read = true;
    std::vector<std::string> states;
    for (const auto& process : processes) {
      if (process.exe && !core::equals_ignore_ascii_case(*process.exe, *exe)) continue;
      installation.running = true;
      if (std::find(installation.runtime_modes.begin(), installation.runtime_modes.end(), "unknown") ==
          installation.runtime_modes.end()) {
        installation.runtime_modes.emplace_back("unknown");
      }
      if (process.owner == ::getuid()) installation.running_as_current_user = true;
      states.push_back(plugin_load_state(context.beta_folder, process.pid, installation.plugin_path));
    }
    if (installation.running && !installation.running_as_current_user && all_owners_read) {
      installation.running_as_current_user = false;
    }
    if (installation.running) {
      const auto has = [&](const char* s) { return std::find(states.begin(), states.end(), s) != states.end(); };
      installation.plugin_load_state = has("failed") ? "failed" : has("loaded") ? "loaded" : "awaiting";
    }
    auto scan_folder = rhino_packages_directory(context.roaming_folder, major);
    VELMORA_TRY(scan_folder);
    auto conflicts = find_conflicting_yak_packages(*scan_folder, *context.kept);
    VELMORA_TRY(conflicts);
    for (const auto& conflict : *conflicts) installation.conflicting_package_paths.push_back(conflict.string());
    if (installation.plugin_path && context.payload) {
      const std::filesystem::path registered(*installation.plugin_path);
      if (registered.filename() == kPluginFileName) {
        auto payload = context.payload(major);
        VELMORA_TRY(payload);
        installation.installed = payload_directory_matches(registered.parent_path(), *payload);
      }
    }
    found.push_back(std::move(installation));
  }
  return found;
}

core::Json installations_json(const std::vector<RhinoInstallation>& installations) {
  core::Json list = core::Json::array();
  for (const auto& item : installations) {
    list.push_back({{"majorVersion", item.major},
                    {"exePath", item.exe_path},
                    {"running", item.running},
                    {"runningStateUncertain", item.running_state_uncertain},
                    {"runtimeModes", item.runtime_modes},
                    {"pluginPath", optional_json(item.plugin_path)},
                    {"installed", item.installed},
                    {"loadMode", optional_json(item.load_mode)},
                    {"loadProtection", optional_json(item.load_protection)},
                    {"runningAsCurrentUser", optional_json(item.running_as_current_user)},
                    {"commandRegistered", optional_json(item.command_registered)},
                    {"pluginLoadState", optional_json(item.plugin_load_state)},
                    {"conflictingPackagePaths", item.conflicting_package_paths}});
  }
  return list;
}

bool installation_complete(const RhinoInstallation& item, bool strict) {
  return item.installed && item.command_registered == true && item.conflicting_package_paths.empty() &&
         (!strict || (item.load_mode == 1u && item.load_protection == 1u));
}

bool any_installation_incomplete(const std::vector<RhinoInstallation>& installations, bool strict) {
  return std::any_of(installations.begin(), installations.end(),
                     [strict](const RhinoInstallation& item) { return !installation_complete(item, strict); });
}

std::string installation_verification_failure(const std::vector<RhinoInstallation>& incomplete) {
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  const auto some = [&](const auto& value) -> std::string {
    if (!value) return "None";
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*value)>, bool>) {
      return "Some(" + flag(*value) + ")";
    } else {
      return "Some(" + std::to_string(*value) + ")";
    }
  };
  std::string listed;
  for (const auto& item : incomplete) {
    if (!listed.empty()) listed += "; ";
    listed += "Rhino " + std::to_string(item.major) + ": files verified=" + flag(item.installed) +
              ", command registered=" + some(item.command_registered) + ", load mode=" + some(item.load_mode) +
              ", load protection=" + some(item.load_protection) +
              ", duplicate packages=" + std::to_string(item.conflicting_package_paths.size());
  }
  return "Rhino registration verification failed after writing payloads. " + listed +
         ". Existing models and conversations were not changed.";
}

}  // namespace velmora::rhino
