#include "app/cli_options.hpp"

#include <charconv>

#include "platform/known_folders.hpp"
#include "storage/app_data.hpp"

namespace velmora::app {
namespace {

// Options that take a value, with where the value goes.
core::Result<void> take_value(CliOptions& options, const std::string& flag, const std::string& value) {
  if (flag == "--app-data") {
    options.app_data_dir = std::filesystem::path(value);
  } else if (flag == "--monitors") {
    options.monitors = value;
  } else if (flag == "--resources") {
    options.resource_dir = std::filesystem::path(value);
  } else if (flag == "--window") {
    options.window_label = value;
  } else if (flag == "--port") {
    unsigned port = 0;
    const auto* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, port);
    if (ec != std::errc() || ptr != end || port > 65535) return core::fail("--port needs a number from 0 to 65535");
    options.port = static_cast<unsigned short>(port);
  }
  return {};
}

bool takes_value(const std::string& flag) {
  return flag == "--app-data" || flag == "--monitors" || flag == "--window" || flag == "--port" ||
         flag == "--resources";
}

}  // namespace

core::Result<CliOptions> parse_cli(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.action = CliAction::Help;
      return options;
    }
    if (arg == "--list-commands") {
      options.action = CliAction::ListCommands;
      continue;
    }
    if (arg == "--virtual-desktop") {
      options.virtual_desktop = true;
      continue;
    }
    if (arg == "--notification-open-canvas") {
      options.launch_arguments.push_back(arg);
      if (i + 1 < args.size()) options.launch_arguments.push_back(args[++i]);
      continue;
    }
    std::string flag = arg;
    std::optional<std::string> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      flag = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (takes_value(flag)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) return core::fail(flag + " needs a value");
        inline_value = args[++i];
      }
      if (auto taken = take_value(options, flag, *inline_value); !taken) return std::unexpected(taken.error());
      continue;
    }
    if (arg.starts_with("--")) return core::fail("unknown option " + arg + " (see velmora --help)");
    positional.push_back(arg);
  }

  if (!positional.empty()) {
    if (positional.front() != "invoke") return core::fail("unknown command " + positional.front() + " (see velmora --help)");
    if (options.action == CliAction::ListCommands) return core::fail("--list-commands takes no command");
    if (positional.size() < 2) return core::fail("invoke needs a command name");
    if (positional.size() > 3) return core::fail("invoke takes a command name and at most one JSON argument object");
    options.action = CliAction::Invoke;
    options.command = positional[1];
    if (positional.size() == 3) options.arguments_json = positional[2];
  }
  if (options.window_label && options.action != CliAction::Invoke) return core::fail("--window is only for invoke");
  return options;
}

std::string cli_help_text() {
  return
      "Usage:\n"
      "  velmora [OPTIONS]                              start the application\n"
      "  velmora invoke NAME [JSON|@FILE|-] [--window LABEL] [OPTIONS]\n"
      "                                                 run one command and print its answer; the\n"
      "                                                 arguments object is given as JSON text, read\n"
      "                                                 from FILE (@FILE) or from standard input (-);\n"
      "                                                 it shows nothing and never asks the desktop: a\n"
      "                                                 picker answers that no dialog can be shown\n"
      "  velmora --list-commands                        print every command and whether this build has it\n"
      "  velmora --help                                 print this text\n"
      "\n"
      "Options:\n"
      "  --app-data DIR       application-data directory (default: $VELMORA_APP_DATA_DIR,\n"
      "                       else $XDG_DATA_HOME/com.velmora.app, else\n"
      "                       ~/.local/share/com.velmora.app, else the working folder)\n"
      "  --monitors SPEC      virtual monitors, WxH@SCALE[+X+Y] separated by commas\n"
      "                       (default 1920x1080@1)\n"
      "  --port N             port of the web bridge on 127.0.0.1 (default: any free port)\n"
      "  --virtual-desktop    keep the windows on the virtual desktop even on a display\n"
      "  --resources DIR      the resource folder (harness runtime; default: $VELMORA_RESOURCE_DIR,\n"
      "                       else resources beside the program, else ../share/velmora from its folder)\n"
      "  --window LABEL       (invoke) call as the page of this window, through the access check\n"
      "  --notification-open-canvas URL\n"
      "                       open a canvas from a notification (handed to a running instance)\n"
      "\n"
      "Exit status:\n"
      "  0    invoke printed the command's JSON answer on stdout\n"
      "  1    the command failed: its error text is on stderr\n"
      "  2    the command line or the JSON arguments are unusable (unreadable, not JSON, not an object)\n"
      "  101  the application could not start\n"
      "\n"
      "Windows: with a display (WAYLAND_DISPLAY or DISPLAY set) on which GTK starts, the\n"
      "application's windows are GTK windows with WebKit web views; otherwise (and with\n"
      "--virtual-desktop, and always for invoke) they live on a virtual desktop (--monitors).\n"
      "On a Wayland session with XWayland (DISPLAY beside WAYLAND_DISPLAY) they are X windows,\n"
      "which can be placed and kept on top; GDK_BACKEND=wayland makes them Wayland windows.\n"
      "Either way the web bridge serves the pages on 127.0.0.1 at the printed address.\n"
      "\n"
      "With --app-data DIR (or VELMORA_APP_DATA_DIR) all data goes under DIR: the local data in DIR/local.\n";
}

std::optional<std::filesystem::path> chosen_app_data_root(const CliOptions& cli, const platform::EnvLookup& env) {
  if (cli.app_data_dir) return platform::absolute_from_start(*cli.app_data_dir);
  if (auto chosen = env(storage::kAppDataOverrideVariable); chosen && !chosen->empty())
    return platform::absolute_from_start(*chosen);
  return std::nullopt;
}

std::filesystem::path default_app_data_dir(const std::string& identifier) {
  return storage::app_data_dir_strict(identifier, platform::process_environment()).value_or(".");
}

}  // namespace velmora::app
