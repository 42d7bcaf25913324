#pragma once
// A command that is one operation of the asset repository: the repository of
// the current storage mode is opened for the call (the mode may change
// between calls), the operation's parameters are the call's JSON arguments
// and its result is the answer. The canvas commands on nodes use it too.
#include <utility>

#include "library/asset_repository.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"
#include "library/storage_mode.hpp"

namespace velmora::library {

template <class R, class... A>
auto asset_repository_command(R (AssetRepository::*operation)(A...)) {
  return [operation](const shell::AppHandle& app, A... args) -> R {
    auto repository = open_asset_repository(library_env(app));
    VELMORA_TRY(repository);
    return ((**repository).*operation)(std::forward<A>(args)...);
  };
}

}  // namespace velmora::library
