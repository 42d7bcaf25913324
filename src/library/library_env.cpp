#include "library/library_env.hpp"

#include <algorithm>

#include "platform/process_tree.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::library {

std::int64_t unix_millis(const core::Clock& clock) { return std::max<std::int64_t>(0, clock.now_unix_millis()); }

std::int64_t LibraryEnv::now_millis() const { return unix_millis(time_source()); }

LibraryEnv library_env(const shell::AppHandle& app) {
  // The application's clock, random source and process tree outlive every
  // command; the aliasing pointers own nothing.
  return LibraryEnv{
      .app_data_dir = shell::resolve_app_data_dir(app),
      .kept = app.process_tree().kept(),
      .clock = std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &app.clock()),
      .emit = [app](std::string_view event, core::Json payload) { (void)app.emit(event, std::move(payload)); },
      .random = std::shared_ptr<core::Random>(std::shared_ptr<void>(), &app.random()),
  };
}

}  // namespace velmora::library
