#pragma once
// The six system-wide shortcuts whose combinations the user may change: their
// names, defaults, validation and storage in `shortcuts.json` of the
// application-data folder. What each shortcut does, and registering it for
// use, is the front end's business.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

inline constexpr std::string_view kShortcutsFileName = "shortcuts.json";

struct ShortcutDefault {
  std::string_view name;
  std::string_view combination;
};

// In the order of the collision check.
inline constexpr std::array<ShortcutDefault, 6> kShortcutDefaults = {{
    {"update_shortcut", "Alt+G"},
    {"update_snip_shortcut", "F1"},
    {"update_text_shortcut", "Alt+T"},
    {"update_note_shortcut", "Alt+E"},
    {"update_search_shortcut", "Alt+S"},
    {"update_canvas_shortcut", "Alt+`"},
}};

// White space trimmed, every "-" made "_".
std::string normalize_shortcut_name(std::string_view name);
std::optional<std::string_view> default_shortcut(std::string_view normalized_name);

// The file as a JSON object; an empty object when it is missing, unreadable,
// not JSON or not an object.
core::Json load_shortcuts_file(const std::filesystem::path& file);

// The stored combination (trimmed) when it is not blank, else the default;
// "" for a name outside the six.
std::string get_shortcut(const shell::AppHandle& app, std::string_view name);

// Checks that `shortcut` parses, collides with none of the other five and is
// free on the system (a probe registers and releases it), then stores it.
core::Result<void> update_shortcut(const shell::AppHandle& app, std::string_view name, std::string_view shortcut);

}  // namespace velmora::windows
