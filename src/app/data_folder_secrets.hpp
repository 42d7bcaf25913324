#pragma once
// What the program keeps from its children at start, before the first one:
// the secrets of the data folder it runs on (those an earlier version left
// in the data folder itself moved in), the secrets folders and instance
// locks of every other data folder of the user it knows of (the default
// one, and every one it has run on: storage/known_data_folders), and the
// folders where this user's instances keep their sockets and address files.
#include <string>

#include "core/result.hpp"
#include "shell/app_options.hpp"

namespace velmora::app {

// Called once the data folder is known to be usable (and, for the
// application, once this launch holds it). A fresh data folder is left
// unmade (an `invoke` writes nothing it does not need) and is not listed;
// the first confined child's start makes it then.
core::Result<void> keep_data_folder_secrets(const shell::AppOptions& options, const std::string& identifier);

}  // namespace velmora::app
