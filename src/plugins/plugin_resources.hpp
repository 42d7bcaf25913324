#pragma once
// What a page holds by number between calls (file handles, line readers).
// A resource belongs to the window whose page opened it and is reachable
// only from there; it ends when the page closes it ("plugin:resources|close"),
// when its window is destroyed, or when the application shuts down, so a
// page that forgets to close loses nothing and leaks nothing past its window.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::plugins {

class PluginResource {
 public:
  virtual ~PluginResource() = default;
  // Ends the resource; the error says what it could not finish (a write it
  // could not put in place). Called once.
  virtual core::Result<void> close() = 0;
};

// A managed state of the application.
class PluginResources {
 public:
  using Id = std::uint64_t;

  PluginResources() = default;
  PluginResources(const PluginResources&) = delete;
  PluginResources& operator=(const PluginResources&) = delete;
  // Closes what the pages left open.
  ~PluginResources();

  // Holds `resource` for the window labelled `window`; its id is new for the
  // life of the application. The first resource of a window arranges for the
  // window's destruction to close them all; "window not found" when no
  // window has that label.
  core::Result<Id> add(const shell::AppHandle& app, const std::string& window, std::shared_ptr<PluginResource> resource);

  // The window's resource `id`, of type T (which names its kind in
  // T::kKind); an error naming the id when the window holds none, or one of
  // another kind.
  template <class T>
  core::Result<std::shared_ptr<T>> find(std::string_view window, Id id) const {
    auto any = find_any(window, id);
    if (!any) return core::fail(invalid_id_text(id));
    auto held = std::dynamic_pointer_cast<T>(std::move(any));
    if (!held) return core::fail("resource id " + std::to_string(id) + " is not a " + std::string(T::kKind));
    return held;
  }

  // Takes the resource out of the table and closes it.
  core::Result<void> close(std::string_view window, Id id);

  // Closes every resource of `window`; the errors of those that could not finish.
  std::vector<std::string> close_window(std::string_view window);

  std::size_t open_count(std::string_view window) const;

  static std::string invalid_id_text(Id id);

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<PluginResource> resource;
  };

  std::shared_ptr<PluginResource> find_any(std::string_view window, Id id) const;
  core::Result<void> watch_window(const shell::AppHandle& app, const std::string& window);

  mutable std::mutex mutex_;
  Id next_id_ = 1;
  std::map<Id, Entry> entries_;
  std::set<std::string, std::less<>> watched_windows_;
};

}  // namespace velmora::plugins
