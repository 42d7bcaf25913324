#pragma once
// What the program keeps from its children at start, before the first one:
// the secrets of the data folder it runs on (those an earlier version left
// in the data folder itself moved in), the secrets folders and instance
// locks of every other data folder of the user it knows of (the default
// one, and every one it has run on: storage/known_data_folders), and the
// folders where this user's instances keep their sockets and address files.
// While the run lasts, what appears at a secret's former place is set aside
// at once (storage/former_places_watch), and a data folder another instance
// adds to the list is kept too, also from the children running then
// (known_folders_watch).
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_options.hpp"
#include "app/known_folders_watch.hpp"
#include "storage/former_places_watch.hpp"

namespace velmora::app {

// The watches of the run, held for its whole length; each is null where
// the kernel gives no inotify (former places are then cleared at the next
// start only and never read; a folder listed later is kept from the
// children started after the next start). Only the application watches the
// list.
struct KeptSecretsWatches {
  std::unique_ptr<storage::FormerPlacesWatch> former_places;
  std::unique_ptr<KnownFoldersWatch> known_folders;
};

// Kept in the run's process tree's record (`kept`). Called once the data folder is
// known to be usable (and, for the application, once this launch holds
// it). The application makes its folder and secrets folder owner-only and
// lists the folder before anything is written there, and makes every place
// an instance folder of the user may take. An `invoke` leaves a fresh data
// folder unmade (it writes nothing it does not need) and unlisted; the
// first confined child's start makes it then.
core::Result<KeptSecretsWatches> keep_data_folder_secrets(const shell::AppOptions& options,
                                                          const std::string& identifier,
                                                          platform::ProcessTree& tree);

}  // namespace velmora::app
