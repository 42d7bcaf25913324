#include "windows/global_shortcuts.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <sstream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "platform/file_change_watch.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "storage/atomic_write.hpp"
#include "platform/process_tree.hpp"

namespace velmora::windows {
namespace {

std::filesystem::path shortcuts_file(const shell::AppHandle& app) {
  return shell::resolve_app_data_dir(app) / kShortcutsFileName;
}

// The stored shortcuts as last read or written, so that a read that finds
// nothing changed touches no file: the file is read again only when the
// kernel's change notices on its folder name it (platform::FileChangeWatch:
// one look at the queued notices, no disk), whoever wrote it, this program
// (update_shortcut, under the same lock, so a read after a write sees it) or
// the user by hand. A run of one command (`invoke`) has no watch and reads
// the file at each use. A managed state, one per application.
//
// Reads run on many threads at once (get_shortcut is served on its caller):
// with no notice queued, a read shares the lock and takes the stored object
// as it is. Notices are taken, and the object loaded again, only under the
// lock held alone, in one step; so a read that finds none queued while it
// shares the lock comes after every step that took one, and a change made
// before the read began is in what it finds.
class StoredShortcuts {
 public:
  // `read(stored)` with the stored object, loaded again when it changed.
  template <class Read>
  decltype(auto) read(const shell::AppHandle& app, Read&& read) {
    {
      std::shared_lock shared(mutex_);
      if (stored_ && watch_ && !watch_->notices_queued()) return read(std::as_const(*stored_));
    }
    std::lock_guard lock(mutex_);
    return read(std::as_const(loaded(app)));
  }

  // `change(file, stored)` on a copy of the stored object, kept once
  // `change` succeeds (it wrote the file); after a failure part-way the
  // next read loads the file again.
  template <class Change>
  core::Result<void> change(const shell::AppHandle& app, Change&& change) {
    std::lock_guard lock(mutex_);
    core::Json next = loaded(app);
    core::Result<void> changed = change(file_, next);
    if (changed) {
      stored_ = std::move(next);
    } else {
      stored_.reset();
    }
    return changed;
  }

 private:
  core::Json& loaded(const shell::AppHandle& app) {
    if (file_.empty()) file_ = shortcuts_file(app);
    // A run of one command (`invoke`) reads the file at each use instead: a
    // watch would cost it more to make and to end (the kernel's teardown of
    // an inotify instance takes milliseconds, waited for at the process's
    // exit) than the one read it saves.
    if (app.options().headless_tool) {
      stored_ = load_shortcuts_file(file_);
      return *stored_;
    }
    // The folder is made and watched before the file is first read, so
    // that no change after the read goes unnoticed.
    if (!watch_) watch_.emplace(file_);
    if (watch_->changed() || !stored_) stored_ = load_shortcuts_file(file_);
    return *stored_;
  }

  std::shared_mutex mutex_;
  std::filesystem::path file_;                      // guarded by mutex_
  std::optional<platform::FileChangeWatch> watch_;  // guarded by mutex_
  std::optional<core::Json> stored_;                // guarded by mutex_
};

StoredShortcuts& stored_shortcuts(const shell::AppHandle& app) {
  if (StoredShortcuts* state = app.try_state<StoredShortcuts>()) return *state;
  // Two first uses may race: the loser's instance is refused and dropped.
  (void)app.manage(std::make_unique<StoredShortcuts>());
  return *app.try_state<StoredShortcuts>();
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
core::Result<void> probe_system(platform::GlobalShortcutRegistrar& registrar,
                                const platform::Accelerator& accelerator) {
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
  std::string chosen = stored_shortcuts(app).read(app, [&](const core::Json& stored) {
    const core::Json* value = core::json_find(stored, normalized);
    return value && value->is_string() ? std::string(core::trim_unicode(value->get_ref<const std::string&>()))
                                       : std::string();
  });
  if (!chosen.empty()) return chosen;
  return std::string(default_shortcut(normalized).value_or(""));
}

core::Result<void> update_shortcut(const shell::AppHandle& app, std::string_view name, std::string_view shortcut) {
  const std::string normalized = normalize_shortcut_name(name);
  if (!default_shortcut(normalized)) return core::fail("unknown shortcut name: " + normalized);
  const std::string trimmed(core::trim_unicode(shortcut));
  auto accelerator = platform::parse_accelerator(trimmed);
  if (!accelerator) return core::fail("Invalid shortcut: " + accelerator.error());

  return stored_shortcuts(app).change(
      app, [&](const std::filesystem::path& file, core::Json& stored) -> core::Result<void> {
        for (const ShortcutDefault& other : kShortcutDefaults) {
          if (other.name == normalized) continue;
          auto held = platform::parse_accelerator(effective_for_collision(stored, other.name, other.combination));
          if (held && *held == *accelerator)
            return core::fail("Shortcut is already assigned to " + std::string(other.name));
        }
        if (auto free = probe_system(*app.services().shortcuts(), *accelerator); !free) return free;

        stored[normalized] = trimmed;
        const std::string text = core::write_json(stored, core::JsonStyle::Pretty, core::KeyOrder::Ascending);
        return storage::replace_file_durably(file,
                                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                             "shortcuts.json has no folder", app.random(), app.process_tree().kept());
      });
}

}  // namespace velmora::windows
