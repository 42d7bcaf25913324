/*
 * Answers whether a plug-in and one of its operations exist, using tables fixed at compile time. A
 * catalogue row ties a plug-in's name to its lists of operation names. find_plugin looks up the
 * row, plugin_registered and plugin_offers build on it, and check_plugin_operation turns their
 * answers into an error text, testing the plug-in first. The tables are constants, so nothing has
 * to be set up before a call, and the spans handed out stay valid for the whole run. Whether a
 * window may use an operation is not decided here.
 */
#include "context/plugin_catalogue.hpp"

#include <algorithm>
#include <string>

namespace velmora::context {
namespace {


// An operation stands in just one of its plug-in's two lists, granted or offered only.
// plugin_offers reads both alike, so moving a name between them leaves its answer unchanged and
// only alters what readers of plugin_catalogue see as granted.
constexpr std::string_view app_granted[] = {"bundle_type",     "identifier", "name", "register_listener",
                                            "remove_listener", "version",    "shell_version"};
constexpr std::string_view app_offered_only[] = {"app_hide",           "app_show",      "default_window_icon",
                                                 "fetch_data_store_identifiers", "remove_data_store",
                                                 "set_app_theme",      "set_dock_visibility"};

constexpr std::string_view event_granted[] = {"emit", "emit_to", "listen", "unlisten"};

// Names are unique only within a plug-in: "new" stands here and in the menu and tray lists. An
// operation must therefore be looked up together with its plug-in.
constexpr std::string_view image_granted[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view menu_granted[] = {
    "append",          "create_default",      "get",          "insert",
    "is_checked",      "is_enabled",          "items",        "new",
    "popup",           "prepend",             "remove",       "remove_at",
    "set_accelerator", "set_as_app_menu",     "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled",     "set_icon",            "set_text",     "text"};

constexpr std::string_view path_granted[] = {"basename",  "dirname", "extname", "is_absolute",
                                             "join",      "normalize", "resolve", "resolve_directory"};

constexpr std::string_view resources_granted[] = {"close"};

constexpr std::string_view tray_granted[] = {
    "get_by_id",  "new",       "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

constexpr std::string_view webview_granted[] = {"get_all_webviews", "internal_toggle_devtools",
                                                "set_webview_background_color", "webview_position",
                                                "webview_size"};
constexpr std::string_view webview_offered_only[] = {
    "clear_all_browsing_data", "create_webview",       "create_webview_window", "print",
    "reparent",                "set_webview_auto_resize", "set_webview_focus",  "set_webview_position",
    "set_webview_size",        "set_webview_zoom",     "webview_close",         "webview_hide",
    "webview_show"};

// Grouped by purpose and not sorted: "start_resize_dragging" comes after "toggle_maximize". The
// lookup is a linear search, so order inside a list does not matter; a binary search would need
// the lists sorted first.
constexpr std::string_view window_granted[] = {
    // queries
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "theme", "title",
    // actions
    "close", "internal_toggle_maximize", "minimize", "set_resizable", "show", "start_dragging",
    "toggle_maximize", "start_resize_dragging"};
// A name listed here exists without being granted: check_plugin_operation("window", "hide")
// succeeds, while a name in neither window list, say "fly", gives "Command fly not found".
constexpr std::string_view window_offered_only[] = {
    "center", "create", "destroy", "hide", "maximize", "request_user_attention", "set_always_on_bottom",
    "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
    "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
    "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "unmaximize", "unminimize"};

constexpr std::string_view clipboard_granted[] = {"write_text"};
constexpr std::string_view clipboard_offered_only[] = {"clear", "read_image", "read_text", "write_html",
                                                       "write_image"};

constexpr std::string_view dialog_granted[] = {"message", "open", "save"};

constexpr std::string_view fs_granted[] = {"exists",         "mkdir",     "open",      "read_dir",
                                           "read_file",      "read_text_file", "read_text_file_lines",
                                           "read_text_file_lines_next", "write", "write_file"};
constexpr std::string_view fs_offered_only[] = {
    "copy_file", "create", "fstat", "ftruncate", "lstat", "read", "remove", "rename", "seek", "size",
    "start_accessing_security_scoped_resource", "stat", "stop_accessing_security_scoped_resource",
    "truncate", "unwatch", "watch", "write_text_file"};
// Granted keys of the file-system plug-in that open its scope to the app's
// folders; the plug-in offers no operation of these names.
constexpr std::string_view fs_granted_non_ops[] = {"scope-app-index", "scope-app-recursive"};

constexpr std::string_view shortcut_granted[] = {"is_registered", "register", "unregister"};
constexpr std::string_view shortcut_offered_only[] = {"register_all", "unregister_all"};

constexpr std::string_view opener_granted[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view opener_offered_only[] = {"open_path"};

constexpr std::string_view process_granted[] = {"exit", "restart"};

constexpr std::string_view shell_granted[] = {"open"};
constexpr std::string_view shell_offered_only[] = {"execute", "kill", "spawn", "stdin_write"};

// Our own: the page's drag events and drops (see src/drop).
constexpr std::string_view native_drop_granted[] = {"drag_enter", "drag_leave", "drag_over", "drop"};

constexpr std::string_view updater_granted[] = {"check", "download", "download_and_install", "install"};

// Rows are filled by position: name, granted, offered_only, granted_non_ops. The three lists share
// one type, so swapped lists would still compile. The names are matched as written, hyphens
// included: "global-shortcut" is found, "global_shortcut" is not. A new plug-in needs a row here,
// since its arrays alone register nothing, and the row's place shows in the order plugin_catalogue
// hands out.
constexpr PlugInOperations catalogue[] = {
    {"app", app_granted, app_offered_only, {}},
    {"event", event_granted, {}, {}},
    {"image", image_granted, {}, {}},
    {"menu", menu_granted, {}, {}},
    {"path", path_granted, {}, {}},
    {"resources", resources_granted, {}, {}},
    {"tray", tray_granted, {}, {}},
    {"webview", webview_granted, webview_offered_only, {}},
    {"window", window_granted, window_offered_only, {}},
    {"clipboard-manager", clipboard_granted, clipboard_offered_only, {}},
    {"dialog", dialog_granted, {}, {}},
    {"fs", fs_granted, fs_offered_only, fs_granted_non_ops},
    {"global-shortcut", shortcut_granted, shortcut_offered_only, {}},
    {"opener", opener_granted, opener_offered_only, {}},
    {"process", process_granted, {}, {}},
    {"shell", shell_granted, shell_offered_only, {}},
    {"updater", updater_granted, {}, {}},
    {"native-drop", native_drop_granted, {}, {}},
};

// Compares the name of each row with the wanted one byte by byte, so "FS" does not find "fs". The
// result points into the static catalogue and is not owned by the caller; null means no such
// plug-in.
const PlugInOperations* find_plugin(std::string_view plugin) {
  const auto* found = std::ranges::find(catalogue, plugin, &PlugInOperations::plugin);
  // On a miss the search returns the position past the last row, which must not be read. Null
  // replaces it so that callers can simply test the pointer.
  return found == std::end(catalogue) ? nullptr : found;
}

}  // namespace

std::span<const PlugInOperations> plugin_catalogue() { return catalogue; }

bool plugin_registered(std::string_view plugin) { return find_plugin(plugin) != nullptr; }

bool plugin_offers(std::string_view plugin, std::string_view operation) {
  // granted_non_ops is not searched: for "fs", "open" gives true and "scope-app-index" gives
  // false.
  const PlugInOperations* entry = find_plugin(plugin);
  // The null test has to come first, as an unregistered plug-in has no lists to search; the answer
  // is then false.
  return entry && (std::ranges::find(entry->granted, operation) != entry->granted.end() ||
                   std::ranges::find(entry->offered_only, operation) != entry->offered_only.end());
}

core::Result<void> check_plugin_operation(std::string_view plugin, std::string_view operation) {
  // plugin_offers is false for an unknown plug-in too, so this test must run first; otherwise a
  // missing plug-in would be reported as a missing command.
  if (!plugin_registered(plugin)) return core::fail("plugin " + std::string(plugin) + " not found");
  if (!plugin_offers(plugin, operation)) return core::fail("Command " + std::string(operation) + " not found");
  return {};
}

}  // namespace velmora::context
