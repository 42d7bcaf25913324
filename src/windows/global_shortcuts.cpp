#include "windows/global_shortcuts.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "platform/global_shortcut.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/atomic_write.hpp"
#include "platform/system_services.hpp"

namespace velmora::windows {
namespace {

std::filesystem::path shortcuts_file(const shell::AppHandle& app) {
  return shell::resolve_app_data_dir(app) / kShortcutsFileName;
}

// What another shortcut holds for the collision check: its stored text
// whatever it is, else its default.
std::string effective_for_collision(const core::Json& stored, std::string_view name, std::string_view fallback) {
  const core::Json* value = core::json_find(stored, name);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// Registers and releases `accelerator` to learn whether the system lets us
// have it. Where nothing registers shortcuts there is nothing to ask: the
// setting is only recorded.
core::Result<void> probe_system(platform::GlobalShortcutRegistrar& registrar, const platform::Accelerator& accelerator) {
  if (registrar.is_registered(accelerator)) return {};
  if (auto registered = registrar.register_shortcut(accelerator); !registered) {
    if (!registrar.reaches_system()) return {};
    return core::fail("Shortcut unavailable: " + registered.error());
  }
  if (auto released = registrar.unregister_shortcut(accelerator); !released) {
    return core::fail("Cannot release shortcut test: " + released.error());
  }
  return {};
}

}  // namespace

std::string normalize_shortcut_name(std::string_view name) {
  std::string normalized(core::trim_unicode(name));
  std::ranges::replace(normalized, '-', '_');
  return normalized;
}

std::optional<std::string_view> default_shortcut(std::string_view normalized_name) {
  for (const ShortcutDefault& shortcut : kShortcutDefaults) {
    if (shortcut.name == normalized_name) return shortcut.combination;
  }
  return std::nullopt;
}

core::Json load_shortcuts_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return core::Json::object();
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = core::parse_json(text.str());
  if (!parsed || !parsed->is_object()) return core::Json::object();
  return std::move(*parsed);
}

std::string get_shortcut(const shell::AppHandle& app, std::string_view name) {
  const std::string normalized = normalize_shortcut_name(name);
  const core::Json stored = load_shortcuts_file(shortcuts_file(app));
  if (const core::Json* value = core::json_find(stored, normalized); value && value->is_string()) {
    const std::string_view trimmed = core::trim_unicode(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(default_shortcut(normalized).value_or(""));
}

core::Result<void> update_shortcut(const shell::AppHandle& app, std::string_view name, std::string_view shortcut) {
  const std::string normalized = normalize_shortcut_name(name);
  if (!default_shortcut(normalized)) return core::fail("unknown shortcut name: " + normalized);
  const std::string trimmed(core::trim_unicode(shortcut));
  auto accelerator = platform::parse_accelerator(trimmed);
  if (!accelerator) return core::fail("Invalid shortcut: " + accelerator.error());

  const std::filesystem::path file = shortcuts_file(app);
  core::Json stored = load_shortcuts_file(file);
  for (const ShortcutDefault& other : kShortcutDefaults) {
    if (other.name == normalized) continue;
    auto held = platform::parse_accelerator(effective_for_collision(stored, other.name, other.combination));
    if (held && *held == *accelerator) return core::fail("Shortcut is already assigned to " + std::string(other.name));
  }
  if (auto free = probe_system(*app.services().shortcuts(), *accelerator); !free) return free;

  stored[normalized] = trimmed;
  const std::string text = core::write_json(stored, core::JsonStyle::Pretty, core::KeyOrder::Ascending);
  return storage::replace_file_durably(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "shortcuts.json has no folder",
      app.random());
}

}  // namespace velmora::windows
