// The opener, shell, dialog, clipboard and global-shortcut plug-ins over the
// application's system services.
#include <array>
#include <filesystem>

#include "plugins/plugin_operations.hpp"
#include "plugins/global_shortcut_channels.hpp"
#include "context/application_context.hpp"
#include "context/command_access.hpp"
#include "platform/clipboard.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/system_services.hpp"
#include "shell/file_scope.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace system_ops {

namespace fs = std::filesystem;

constexpr std::string_view kNoOtherProgram = "opening with a chosen program is not supported: the desktop's handler opens it";

core::Result<core::Json> opened(core::Result<void> outcome) {
  VELMORA_TRY(outcome);
  return core::Json(nullptr);
}

// An address the access table's opener scope admits, handed to the desktop's handler.
core::Result<core::Json> open_url(const PluginCall& call) {
  auto url = string_arg(call, "url");
  VELMORA_TRY(url);
  if (optional_string_arg(call, "with")) return core::fail(std::string(kNoOtherProgram));
  if (auto allowed = context::opener_url_allowed(call.app.context().access, *url); !allowed) return core::fail(allowed.error());
  return opened(call.app.services().opener()->open(*url));
}

// The shell plug-in's open takes "path": web, mail and telephone addresses only.
core::Result<core::Json> shell_open(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  if (optional_string_arg(call, "with")) return core::fail(std::string(kNoOtherProgram));
  if (auto allowed = context::opener_url_allowed(call.app.context().access, *path); !allowed) return core::fail(allowed.error());
  return opened(call.app.services().opener()->open(*path));
}

core::Result<core::Json> open_path(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  if (optional_string_arg(call, "with")) return core::fail(std::string(kNoOtherProgram));
  if (!fs::path(*path).is_absolute()) return core::fail("Not allowed to open path " + *path);
  return opened(call.app.services().opener()->open(*path));
}

// Shows the item's folder (file managers differ in how they select an item).
core::Result<core::Json> reveal_item_in_dir(const PluginCall& call) {
  std::vector<std::string> paths;
  if (auto path = optional_string_arg(call, "path")) paths.push_back(*path);
  for (const auto& item : call.args.value("paths", core::Json::array())) {
    if (item.is_string()) paths.push_back(item.get<std::string>());
  }
  if (paths.empty()) return core::fail("invalid args `path` for command `" + call.call.command + "`: expected a path");
  for (const auto& path : paths) {
    std::error_code error;
    const fs::path item(path);
    if (!item.is_absolute() || !fs::exists(item, error)) return core::fail("the item " + path + " does not exist");
    if (auto shown = call.app.services().opener()->open(item.parent_path().string()); !shown) return core::fail(shown.error());
  }
  return core::Json(nullptr);
}

// Pages show message dialogs themselves (their page script answers
// plug-in message calls with the browser's own alert and confirm); a call
// that reaches the native side has no page to show it in.
core::Result<core::Json> message(const PluginCall& call) {
  auto text = string_arg(call, "message");
  VELMORA_TRY(text);
  return core::fail("plugin:dialog|message: a message dialog is shown by the page that asks for it; the native side has none");
}

core::Result<core::Json> dialog_answer(core::Result<platform::DialogAnswer> answer) {
  VELMORA_TRY(answer);
  if (!*answer) return core::Json(nullptr);
  return core::Json(**answer);
}

std::optional<fs::path> start_folder(const PluginCall& call) {
  if (auto path = optional_string_arg(call, "defaultPath")) return fs::path(*path);
  return std::nullopt;
}

// The folder picker of the dialog layer; files cannot be picked here.
core::Result<core::Json> open_dialog(const PluginCall& call) {
  const core::Json options = call.args.value("options", call.args);
  if (!options.value("directory", false)) {
    return core::fail("plugin:dialog|open: only folders can be picked on Linux here");
  }
  const platform::FolderPickRequest request{options.value("title", std::string()), start_folder(call)};
  return dialog_answer(call.app.services().dialogs()->pick_folder(request));
}

// The save dialog; the chosen path joins the file-system scope.
core::Result<core::Json> save_dialog(const PluginCall& call) {
  const core::Json options = call.args.value("options", call.args);
  platform::SaveFileRequest request;
  request.title = options.value("title", std::string());
  if (auto path = options.value("defaultPath", core::Json(nullptr)); path.is_string()) {
    const fs::path default_path(path.get<std::string>());
    request.start_folder = default_path.parent_path().empty() ? std::nullopt : std::optional(default_path.parent_path());
    request.default_name = default_path.filename().string();
  }
  auto answer = call.app.services().dialogs()->save_file(request);
  VELMORA_TRY(answer);
  if (!*answer) return core::Json(nullptr);
  if (auto scope = call.app.try_state<shell::FileSystemScope>()) scope->allow(**answer);
  return core::Json(**answer);
}

core::Result<core::Json> write_text(const PluginCall& call) {
  auto text = string_arg(call, "text");
  VELMORA_TRY(text);
  auto clipboard = call.app.services().clipboard();
  if (!clipboard->open()) return core::fail("the clipboard cannot be opened");
  const bool written = clipboard->empty() && clipboard->set(platform::kClipboardText, {text->begin(), text->end()});
  clipboard->close();
  if (!written) return core::fail("the text could not be put on the clipboard");
  return core::Json(nullptr);
}

core::Result<core::Json> read_text(const PluginCall& call) {
  auto bytes = call.app.services().clipboard()->get(platform::kClipboardText);
  if (!bytes) return core::fail("the clipboard holds no text");
  return core::Json(std::string(bytes->begin(), bytes->end()));
}

core::Result<core::Json> clear(const PluginCall& call) {
  auto clipboard = call.app.services().clipboard();
  if (!clipboard->open()) return core::fail("the clipboard cannot be opened");
  const bool emptied = clipboard->empty();
  clipboard->close();
  if (!emptied) return core::fail("the clipboard could not be emptied");
  return core::Json(nullptr);
}

core::Result<std::vector<platform::Accelerator>> shortcuts_of(const PluginCall& call) {
  std::vector<std::string> texts;
  if (auto one = optional_string_arg(call, "shortcut")) texts.push_back(*one);
  for (const auto& item : call.args.value("shortcuts", core::Json::array())) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  if (texts.empty()) return core::fail("invalid args `shortcuts` for command `" + call.call.command + "`: expected shortcuts");
  std::vector<platform::Accelerator> out;
  for (const auto& text : texts) {
    auto accelerator = platform::parse_accelerator(text);
    VELMORA_TRY(accelerator);
    out.push_back(*accelerator);
  }
  return out;
}

core::Result<core::Json> is_registered(const PluginCall& call) {
  auto shortcuts = shortcuts_of(call);
  VELMORA_TRY(shortcuts);
  return core::Json(call.app.services().shortcuts()->is_registered(shortcuts->front()));
}

template <bool Register>
core::Result<core::Json> change_registration(const PluginCall& call) {
  auto shortcuts = shortcuts_of(call);
  VELMORA_TRY(shortcuts);
  auto registrar = call.app.services().shortcuts();
  // Presses of what is registered go to the page's handler channel.
  std::optional<shell::Channel> handler;
  if (auto argument = optional_string_arg(call, "handler"); Register && argument) {
    auto channel = call.app.channels().lookup(*argument);
    VELMORA_TRY(channel);
    handler = std::move(*channel);
  }
  for (const auto& accelerator : *shortcuts) {
    auto done = Register ? registrar->register_shortcut(accelerator) : registrar->unregister_shortcut(accelerator);
    VELMORA_TRY(done);
    if (handler) keep_shortcut_channel(call.app, accelerator, *handler);
    if (!Register) drop_shortcut_channel(call.app, accelerator);
  }
  return core::Json(nullptr);
}

constexpr std::array kSystemOperations = {
    PluginOperation{"opener", "open_url", open_url, RunsOn::BlockingPool},
    PluginOperation{"opener", "open_path", open_path, RunsOn::BlockingPool},
    PluginOperation{"opener", "reveal_item_in_dir", reveal_item_in_dir, RunsOn::BlockingPool},
    PluginOperation{"shell", "open", shell_open, RunsOn::BlockingPool},
    PluginOperation{"dialog", "message", message, RunsOn::BlockingPool},
    PluginOperation{"dialog", "open", open_dialog, RunsOn::BlockingPool},
    PluginOperation{"dialog", "save", save_dialog, RunsOn::BlockingPool},
    PluginOperation{"clipboard-manager", "write_text", write_text, RunsOn::BlockingPool},
    PluginOperation{"clipboard-manager", "read_text", read_text, RunsOn::BlockingPool},
    PluginOperation{"clipboard-manager", "clear", clear, RunsOn::BlockingPool},
    PluginOperation{"global-shortcut", "is_registered", is_registered},
    PluginOperation{"global-shortcut", "register", change_registration<true>},
    PluginOperation{"global-shortcut", "register_all", change_registration<true>},
    PluginOperation{"global-shortcut", "unregister", change_registration<false>},
    PluginOperation{"global-shortcut", "unregister_all", change_registration<false>},
};

}  // namespace system_ops

std::span<const PluginOperation> system_plugin_operations() { return system_ops::kSystemOperations; }

}  // namespace velmora::plugins
