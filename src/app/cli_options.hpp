#pragma once
// The command line of the velmora program: starting the application, listing
// the commands, or running one command as a tool.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::app {

enum class CliAction { RunApp, Invoke, ListCommands, Help };

struct CliOptions {
  CliAction action = CliAction::RunApp;
  std::optional<std::filesystem::path> app_data_dir;  // --app-data
  std::optional<std::string> monitors;                // --monitors
  std::optional<unsigned short> port;                 // --port
  bool virtual_desktop = false;                       // --virtual-desktop
  std::optional<std::filesystem::path> resource_dir;  // --resources
  // invoke
  std::string command;
  std::optional<std::string> arguments_json;
  std::optional<std::string> window_label;            // --window
  // Launch arguments kept for the single-instance hand-over
  // (for example --notification-open-canvas URL).
  std::vector<std::string> launch_arguments;
};

core::Result<CliOptions> parse_cli(const std::vector<std::string>& args);

// The text of --help.
std::string cli_help_text();

// The data root the run was given: --app-data, else VELMORA_APP_DATA_DIR
// when set and not empty; nothing when the default folders apply.
std::optional<std::filesystem::path> chosen_app_data_root(const CliOptions& cli, const platform::EnvLookup& env);
// The local data's folder below a chosen root.
inline constexpr std::string_view kLocalDataFolderName = "local";

// Where application data lives when --app-data does not say: the storage
// layer's rule (VELMORA_APP_DATA_DIR, else $XDG_DATA_HOME/<identifier>).
std::filesystem::path default_app_data_dir(const std::string& identifier);

}  // namespace velmora::app
