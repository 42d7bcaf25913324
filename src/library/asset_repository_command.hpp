#pragma once
// A command that is one operation of the asset repository: the repository of
// the current storage mode is opened for the call (the mode may change
// between calls), the operation's parameters are the call's JSON arguments
// and its result is the answer. The canvas commands on nodes use it too.
// A lock another connection holds is waited for on the library's strand
// (commands::lock_tolerant_repository_command).
#include <chrono>

#include "commands/repository_command.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "library/storage_mode.hpp"
#include "sqlite/error_text.hpp"

namespace velmora::library {

// The library's commands are served on its strand (commands::bind_on_store):
// those of the assets, folders and tags, of the canvases and their nodes, the
// legacy JSON files the library reads in its JSON mode, and the imports into
// it. A 20,000-asset upsert or a canvas save runs off the event loop, and the
// library's calls keep their order among themselves.
inline constexpr commands::Store kLibraryStore{"library"};

// How long an inline command's statement waits on the event loop for
// another connection's lock before it waits on the blocking pool instead.
inline constexpr std::chrono::milliseconds kBriefLockWait{50};

// The library's environment for one call, waiting for a lock as `wait` says.
inline LibraryEnv library_env_waiting(const shell::AppHandle& app, commands::LockWait wait) {
  LibraryEnv env = library_env(app);
  if (wait == commands::LockWait::brief) env.busy_timeout = kBriefLockWait;
  return env;
}

template <class R, class... A>
auto asset_repository_command(R (AssetRepository::*operation)(A...)) {
  return commands::lock_tolerant_repository_command(
      [](const shell::AppHandle& app, commands::LockWait wait) {
        return open_asset_repository(library_env_waiting(app, wait));
      },
      &sqlite::is_busy_text, operation);
}

}  // namespace velmora::library
