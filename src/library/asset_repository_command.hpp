#pragma once
// A command that is one operation of the asset repository: the repository of
// the current storage mode is opened for the call (the mode may change
// between calls), the operation's parameters are the call's JSON arguments
// and its result is the answer. The canvas commands on nodes use it too.
#include "commands/repository_command.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "library/storage_mode.hpp"

namespace velmora::library {

template <class R, class... A>
auto asset_repository_command(R (AssetRepository::*operation)(A...)) {
  return commands::repository_command(
      [](const shell::AppHandle& app) { return open_asset_repository(library_env(app)); }, operation);
}

}  // namespace velmora::library
