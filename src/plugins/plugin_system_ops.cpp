// The opener, shell, dialog, clipboard and global-shortcut plug-ins over the
// application's system services.
#include <filesystem>

#include "commands/bind.hpp"
#include "core/json/record.hpp"
#include "plugins/plugin_operations.hpp"
#include "plugins/global_shortcut_channels.hpp"
#include "context/application_context.hpp"
#include "context/command_access.hpp"
#include "platform/clipboard.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "shell/app_handle.hpp"
#include "shell/file_scope.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace system_ops {

namespace fs = std::filesystem;

// Sent as the failure text when a call names a program in "with".
constexpr std::string_view kNoOtherProgram = "opening with a chosen program is not supported: the desktop's handler opens it";

using commands::Arm;
using Text = std::optional<std::string>;

// Tests only whether "with" was given, so even an empty string is refused; an absent one passes.
core::Result<void> no_other_program(const Text& with) {
  if (with) return core::fail(std::string(kNoOtherProgram));
  return {};
}

// An address the access table's opener scope admits, handed to the desktop's
// handler: the opener's "url", the shell plug-in's "path" (web, mail and
// telephone addresses only).
core::Result<void> open_address(const shell::AppHandle& app, commands::MayWait may_wait, const std::string& address,
                                const Text& with) {
  // Comes first, so a call that names a program fails before the access table is asked or anything
  // is opened.
  VELMORA_TRY(no_other_program(with));
  // The access table's own error text goes back to the page when the address is not admitted.
  if (auto allowed = context::opener_url_allowed(app.context().access(), address); !allowed) return core::fail(allowed.error());
  return app.services().opener()->open(may_wait, address);
}

// Takes file-system paths rather than addresses. A relative path would depend on the process's
// working directory, so it is refused; whether the path exists is left to the opener.
core::Result<void> open_path(const shell::AppHandle& app, commands::MayWait may_wait, const std::string& path,
                             const Text& with) {
  VELMORA_TRY(no_other_program(with));
  if (!fs::path(path).is_absolute()) return core::fail("Not allowed to open path " + path);
  return app.services().opener()->open(may_wait, path);
}

// Shows the item's folder (file managers differ in how they select an item).
core::Result<void> reveal_item_in_dir(const Arm& arm, commands::MayWait may_wait, const Text& path,
                                      const std::optional<std::vector<std::string>>& paths) {
  // The single "path" goes first, then "paths" in the order given; duplicates stay, so an item
  // named twice has its folder opened twice.
  std::vector<std::string> items;
  if (path) items.push_back(*path);
  if (paths) items.insert(items.end(), paths->begin(), paths->end());
  // An empty "paths" list without a "path" ends here too, the same as giving neither.
  if (items.empty()) return core::fail(arm.invalid_argument_text("path", "expected a path"));
  for (const auto& item_text : items) {
    // The error_code overload of exists does not throw on a file-system error; such an error reads
    // as false and is reported as a missing item.
    std::error_code error;
    const fs::path item(item_text);
    // Items are checked one at a time inside the loop, so a bad third item fails the call after
    // the folders of the first two have been opened.
    if (!item.is_absolute() || !fs::exists(item, error)) return core::fail("the item " + item_text + " does not exist");
    // parent_path works on the text alone: "/home/a/b.txt" opens "/home/a", and "/home/a/" with
    // its trailing slash opens "/home/a" itself.
    auto shown = arm.app().services().opener()->open(may_wait, item.parent_path().string());
    if (!shown) return core::fail(shown.error());
  }
  return {};
}

// Pages show message dialogs themselves (their page script answers
// plug-in message calls with the browser's own alert and confirm); a call
// that reaches the native side has no page to show it in.
core::Result<void> message(const std::string& /*message*/) {
  return core::fail("plugin:dialog|message: a message dialog is shown by the page that asks for it; the native side has none");
}

// What the dialogs read of their "options" (the arguments themselves when
// there is none); other options are the page's own.
struct DialogOptions {
  // An absent title reaches the dialog layer as an empty string.
  std::optional<std::string> title;
  // Absent counts as false, which open_dialog refuses.
  std::optional<bool> directory;
  // A start folder for open_dialog; save_dialog splits it into a folder and a suggested file name.
  std::optional<std::string> default_path;
};

}  // namespace system_ops
}  // namespace velmora::plugins

template <>
struct velmora::core::JsonRecord<velmora::plugins::system_ops::DialogOptions> {
  using T = velmora::plugins::system_ops::DialogOptions;
  static constexpr std::string_view name = "DialogOptions";
  // Ties the JSON keys to the members. The key is "defaultPath" although the member is
  // default_path, and dialog_options reads the same three keys from the bare arguments, so a new
  // option has to be added in both places.
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("directory", &T::directory), field("defaultPath", &T::default_path)};
};

namespace velmora::plugins {
namespace system_ops {

// Read as every command argument is: a value of the wrong type is refused
// with the argument text naming the operation.
core::Result<DialogOptions> dialog_options(const Arm& arm, const std::optional<DialogOptions>& given) {
  // A given "options" object is taken whole; arguments beside it are not merged in, so a title
  // outside it is ignored.
  if (given) return *given;
  DialogOptions options;
  // Each argument is checked before the next is read, so the first one of a wrong type decides the
  // error.
  auto title = arm.optional_arg<std::string>("title");
  VELMORA_TRY(title);
  auto directory = arm.optional_arg<bool>("directory");
  VELMORA_TRY(directory);
  auto default_path = arm.optional_arg<std::string>("defaultPath");
  VELMORA_TRY(default_path);
  // Positional initialisation: the order must follow the member order of DialogOptions, title,
  // directory, default_path.
  return DialogOptions{std::move(*title), *directory, std::move(*default_path)};
}

// The folder picker of the dialog layer; files cannot be picked here.
core::Result<std::optional<std::string>> open_dialog(const Arm& arm, commands::MayWait may_wait,
                                                     const std::optional<DialogOptions>& given) {
  auto options = dialog_options(arm, given);
  VELMORA_TRY(options);
  // Refused before any dialog is shown, both when "directory" is false and when it is absent.
  if (!options->directory.value_or(false)) return core::fail("plugin:dialog|open: only folders can be picked on Linux here");
  // Stays empty without a default path, leaving the start folder to the dialog layer.
  std::optional<fs::path> start;
  if (options->default_path) start = fs::path(*options->default_path);
  return arm.app().services().dialogs()->pick_folder(may_wait,
                                                    platform::FolderPickRequest{options->title.value_or(""), start});
}

// The save dialog; the chosen path joins the file-system scope.
core::Result<std::optional<std::string>> save_dialog(const Arm& arm, commands::MayWait may_wait,
                                                     const std::optional<DialogOptions>& given) {
  auto options = dialog_options(arm, given);
  VELMORA_TRY(options);
  platform::SaveFileRequest request;
  request.title = options->title.value_or("");
  if (options->default_path) {
    const fs::path default_path(*options->default_path);
    // "notes.txt" has no parent, so no start folder is set and only the name is suggested;
    // "/home/a/notes.txt" gives the folder "/home/a" and the name "notes.txt".
    request.start_folder = default_path.parent_path().empty() ? std::nullopt : std::optional(default_path.parent_path());
    // A path that ends in a slash has an empty filename, so "/home/a/" sets the folder and
    // suggests no name.
    request.default_name = default_path.filename().string();
  }
  auto answer = arm.app().services().dialogs()->save_file(may_wait, request);
  // Two layers are unpacked here: the Result says whether the dialog worked, and the optional
  // inside it whether a path came back. An answer without a path is a success and reaches the page
  // as empty.
  VELMORA_TRY(answer);
  if (*answer) {
    // The scope is optional application state. Without it the path is still returned, but nothing
    // is added to what the file-system operations admit.
    if (auto scope = arm.app().try_state<shell::FileSystemScope>()) scope->allow(**answer);
  }
  return std::move(*answer);
}

// Opens, empties, sets and closes in that order; every way out after a successful open passes
// through close.
core::Result<void> write_text(const shell::AppHandle& app, const std::string& text) {
  auto clipboard = app.services().clipboard();
  if (!clipboard->open()) return core::fail(platform::clipboard_failure_text(*clipboard, "the clipboard cannot be opened"));
  // The && keeps set from running when emptying failed. If emptying worked and set then fails, the
  // former contents are already gone.
  const bool written = clipboard->empty() && clipboard->set(platform::kClipboardText, {text.begin(), text.end()});
  // The outcome is held in a bool so that the clipboard is closed before a failure is returned.
  clipboard->close();
  if (!written) return core::fail("the text could not be put on the clipboard");
  return {};
}

// Unlike write_text and clear, this calls get without an open and close of its own.
core::Result<std::string> read_text(const shell::AppHandle& app) {
  auto clipboard = app.services().clipboard();
  auto bytes = clipboard->get(platform::kClipboardText);
  if (!bytes) return core::fail(platform::clipboard_failure_text(*clipboard, "the clipboard holds no text"));
  // The bytes are copied as they are, with no conversion or check of the encoding.
  return std::string(bytes->begin(), bytes->end());
}

core::Result<void> clear(const shell::AppHandle& app) {
  auto clipboard = app.services().clipboard();
  if (!clipboard->open()) return core::fail(platform::clipboard_failure_text(*clipboard, "the clipboard cannot be opened"));
  // Kept in a bool, as in write_text, so that close runs before the result is judged.
  const bool emptied = clipboard->empty();
  clipboard->close();
  if (!emptied) return core::fail("the clipboard could not be emptied");
  return {};
}

// "shortcut" and "shortcuts" together: at least one.
core::Result<std::vector<platform::Accelerator>> shortcuts_of(const Arm& arm, const Text& one,
                                                              const std::optional<std::vector<std::string>>& many) {
  // The single shortcut goes first, which is_registered relies on when it takes the front of the
  // list.
  std::vector<std::string> texts;
  if (one) texts.push_back(*one);
  if (many) texts.insert(texts.end(), many->begin(), many->end());
  if (texts.empty()) return core::fail(arm.invalid_argument_text("shortcuts", "expected shortcuts"));
  std::vector<platform::Accelerator> out;
  // Every text is parsed before the list is returned, so one unreadable shortcut fails the whole
  // call before its caller has registered or released anything.
  for (const auto& text : texts) {
    auto accelerator = platform::parse_accelerator(text);
    VELMORA_TRY(accelerator);
    out.push_back(*accelerator);
  }
  return out;
}

core::Result<bool> is_registered(const Arm& arm, const Text& shortcut,
                                 const std::optional<std::vector<std::string>>& shortcuts) {
  auto accelerators = shortcuts_of(arm, shortcut, shortcuts);
  VELMORA_TRY(accelerators);
  // Only the first shortcut is asked about: the single "shortcut" if given, else the first of
  // "shortcuts". The others must still parse. front() has an element because shortcuts_of fails on
  // an empty list.
  return arm.app().services().shortcuts()->is_registered(accelerators->front());
}

// Presses of what is registered go to the page's handler channel, when given.
core::Result<void> register_shortcuts(const Arm& arm, const Text& shortcut,
                                      const std::optional<std::vector<std::string>>& shortcuts, const Text& handler) {
  auto accelerators = shortcuts_of(arm, shortcut, shortcuts);
  VELMORA_TRY(accelerators);
  std::optional<shell::Channel> channel;
  // The channel is looked up before anything is registered, so an unknown handler leaves no
  // shortcut behind without a receiver.
  if (handler) {
    auto found = arm.app().channels().lookup(*handler);
    VELMORA_TRY(found);
    channel = std::move(*found);
  }
  auto registrar = arm.app().services().shortcuts();
  // Stops at the first failure without undoing the earlier ones: if the second of three is
  // refused, the first stays registered with its channel.
  for (const auto& accelerator : *accelerators) {
    VELMORA_TRY(registrar->register_shortcut(accelerator));
    // Kept only after the registration succeeded. All shortcuts of one call share the same
    // channel; without a handler none is recorded.
    if (channel) keep_shortcut_channel(arm.app(), accelerator, *channel);
  }
  return {};
}

core::Result<void> unregister_shortcuts(const Arm& arm, const Text& shortcut,
                                        const std::optional<std::vector<std::string>>& shortcuts) {
  auto accelerators = shortcuts_of(arm, shortcut, shortcuts);
  VELMORA_TRY(accelerators);
  auto registrar = arm.app().services().shortcuts();
  // Also stops at the first failure; shortcuts before it are already released, those after it stay
  // as they were.
  for (const auto& accelerator : *accelerators) {
    VELMORA_TRY(registrar->unregister_shortcut(accelerator));
    // The channel is dropped after the release succeeded, so a shortcut that could not be released
    // keeps its receiver.
    drop_shortcut_channel(arm.app(), accelerator);
  }
  return {};
}

}  // namespace system_ops

// Connects each operation id to its function. The strings name the page's arguments in the order
// of the function's own parameters, after the arm, app or may_wait ones, so reordering parameters
// means reordering the names.
core::Result<void> bind_system_operations(PluginOperationRegistry& registry) {
  using namespace system_ops;
  using commands::bind;
  using commands::bind_blocking;
  using Id = PluginOperationId;
  // The braced list is built completely before the loop starts, so a failed binding does not keep
  // the later ones from being tried.
  for (const core::Result<void>& bound : {
           // open_address serves two operations that differ in the argument's name: "url" here,
           // "path" for the shell plug-in.
           bind_blocking<Id::opener_open_url>(registry, open_address, "url", "with"),
           bind_blocking<Id::opener_open_path>(registry, open_path, "path", "with"),
           bind_blocking<Id::opener_reveal_item_in_dir>(registry, reveal_item_in_dir, "path", "paths"),
           bind_blocking<Id::shell_open>(registry, open_address, "path", "with"),
           bind_blocking<Id::dialog_message>(registry, message, "message"),
           bind_blocking<Id::dialog_open>(registry, open_dialog, "options"),
           bind_blocking<Id::dialog_save>(registry, save_dialog, "options"),
           bind_blocking<Id::clipboard_manager_write_text>(registry, write_text, "text"),
           bind_blocking<Id::clipboard_manager_read_text>(registry, read_text),
           bind_blocking<Id::clipboard_manager_clear>(registry, clear),
           bind<Id::global_shortcut_is_registered>(registry, is_registered, "shortcut", "shortcuts"),
           bind<Id::global_shortcut_register>(registry, register_shortcuts, "shortcut", "shortcuts", "handler"),
           bind<Id::global_shortcut_register_all>(registry, register_shortcuts, "shortcut", "shortcuts", "handler"),
           bind<Id::global_shortcut_unregister>(registry, unregister_shortcuts, "shortcut", "shortcuts"),
           bind<Id::global_shortcut_unregister_all>(registry, unregister_shortcuts, "shortcut", "shortcuts"),
       }) {
    // Reports the first failure in list order; any further ones are not reported.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::plugins
