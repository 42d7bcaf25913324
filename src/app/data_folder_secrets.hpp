#pragma once
// What the program keeps from its children at start, before the first one:
// the secrets of the data folder it runs on (those an earlier version left
// in the data folder itself moved in), the secrets folders and instance
// locks of every other data folder of the user it knows of (the default
// one, and every one it has run on: storage/known_data_folders), and the
// folders where this user's instances keep their sockets and address files.
// While the run lasts, what appears at a secret's former place is set aside
// at once (storage/former_places_watch).
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "shell/app_options.hpp"
#include "storage/former_places_watch.hpp"

namespace velmora::app {

// Kept in `kept`, the run's process tree's. Called once the data folder is known to be usable (and, for the
// application, once this launch holds it). A fresh data folder is left
// unmade (an `invoke` writes nothing it does not need) and is not listed;
// the first confined child's start makes it then. Only the application adds
// its folder to the list (`options.headless_tool` unset). The watch answered is
// held for the whole run (null where the kernel gives no inotify: former
// places are then cleared at the next start only, and never read).
core::Result<std::unique_ptr<storage::FormerPlacesWatch>> keep_data_folder_secrets(const shell::AppOptions& options,
                                                                                   const std::string& identifier,
                                                                                   platform::KeptFromChildren& kept);

}  // namespace velmora::app
