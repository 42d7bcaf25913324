#pragma once
// What the asset library needs of the running application: the
// application-data directory (where `library.db`, the legacy JSON files and
// the storage-mode file live), the clock for every stored time, the random
// source that names the twins of its durable writes, what the process tree
// keeps from children, and the way to send
// events to the front end. Commands build it from their AppHandle; tests
// build it directly around a temporary directory and a ManualClock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::library {

// How long a statement on `library.db` waits for another connection's lock
// before it fails with the busy text.
inline constexpr std::chrono::milliseconds kLibraryBusyTimeout{5000};

struct LibraryEnv {
  std::filesystem::path app_data_dir;
  // What the process tree keeps from children: every file of the library
  // (its database's backups, the legacy files, the storage-mode file) is
  // read and written checked against it (platform/secret_guard.hpp).
  const platform::KeptFromChildren& kept;
  // Never null once built by library_env(); null reads as the system clock.
  std::shared_ptr<const core::Clock> clock;
  // Events to every window of the front end; empty drops them.
  std::function<void(std::string_view event, core::Json payload)> emit;
  // Set on every connection open_library_db makes; tests shorten it.
  std::chrono::milliseconds busy_timeout = kLibraryBusyTimeout;
  // Never null once built by library_env(); null reads as the process's
  // source, like the clock (an env made only to find or open the database).
  std::shared_ptr<core::Random> random = nullptr;

  // Milliseconds since the Unix epoch, 0 before 1970.
  std::int64_t now_millis() const;
  const core::Clock& time_source() const { return clock ? *clock : core::system_clock(); }
  core::Random& random_source() const { return random ? *random : core::os_random(); }
  // A file or folder directly in the application-data directory.
  std::filesystem::path file(std::string_view name) const { return app_data_dir / name; }
};

LibraryEnv library_env(const shell::AppHandle& app);

// Milliseconds since the Unix epoch on `clock`, 0 before 1970.
std::int64_t unix_millis(const core::Clock& clock);

}  // namespace velmora::library
