#include "plugins/plugin_resources.hpp"

#include "shell/app_data_dir.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "storage/logs.hpp"
#include "platform/process_tree.hpp"

namespace velmora::plugins {
namespace {

// A destroyed window's resources close on the blocking pool: closing a
// written file flushes it to disk, which the event loop must not wait for.
void close_destroyed_window_resources(const shell::AppHandle& app, const std::string& window) {
  auto* resources = app.try_state<PluginResources>();
  if (!resources) return;
  for (const std::string& failure : resources->close_window(window)) {
    // Nobody is left to answer; the log keeps what could not be saved.
    (void)storage::append_debug_log_line(shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                         "plugin-resources", "window " + window + " closed: " + failure);
  }
}

}  // namespace

PluginResources::~PluginResources() {
  for (auto& [id, entry] : entries_) (void)entry.resource->close();
}

std::string PluginResources::invalid_id_text(Id id) {
  return "resource id " + std::to_string(id) + " is not open in this window";
}

core::Result<PluginResources::Id> PluginResources::add(const shell::AppHandle& app, const std::string& window,
                                                       std::shared_ptr<PluginResource> resource) {
  // A resource that never joins the table is dropped unclosed: a written
  // file's twin then vanishes and the file stays as it was.
  auto watched = watch_window(app, window);
  VELMORA_TRY(watched);
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    entries_.emplace(id, Entry{window, std::move(resource)});
  }
  // The window may have gone while the resource was being added; its
  // destruction hook could then have run before the entry existed.
  if (!app.desktop().window(window)) {
    (void)close_window(window);
    return core::fail("window not found");
  }
  return id;
}

core::Result<void> PluginResources::watch_window(const shell::AppHandle& app, const std::string& window) {
  {
    std::lock_guard lock(mutex_);
    if (watched_windows_.contains(window)) return {};
  }
  const auto found = app.desktop().window(window);
  if (!found) return core::fail("window not found");
  // Registered outside the lock: the hook runs on the event loop, which may
  // itself be waiting for this table.
  auto hooked = found->on_window_event([app, window](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::Destroyed) return;
    if (auto* resources = app.try_state<PluginResources>()) {
      std::lock_guard lock(resources->mutex_);
      resources->watched_windows_.erase(window);
    }
    if (!app.runtime().blocking().submit([app, window] { close_destroyed_window_resources(app, window); })) {
      close_destroyed_window_resources(app, window);
    }
  });
  VELMORA_TRY(hooked);
  std::lock_guard lock(mutex_);
  watched_windows_.insert(window);
  return {};
}

std::shared_ptr<PluginResource> PluginResources::find_any(std::string_view window, Id id) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.window != window) return nullptr;
  return found->second.resource;
}

core::Result<void> PluginResources::close(std::string_view window, Id id) {
  std::shared_ptr<PluginResource> taken;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.window != window) return core::fail(invalid_id_text(id));
    taken = std::move(found->second.resource);
    entries_.erase(found);
  }
  return taken->close();
}

std::vector<std::string> PluginResources::close_window(std::string_view window) {
  std::vector<std::shared_ptr<PluginResource>> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.window == window) {
        taken.push_back(std::move(it->second.resource));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::string> failures;
  for (const auto& resource : taken) {
    if (auto closed = resource->close(); !closed) failures.push_back(std::move(closed.error()));
  }
  return failures;
}

std::size_t PluginResources::open_count(std::string_view window) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) count += entry.window == window ? 1 : 0;
  return count;
}

}  // namespace velmora::plugins
