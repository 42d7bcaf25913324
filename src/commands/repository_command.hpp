#pragma once
// A command that is one operation of a repository opened for the call and
// closed when it returns. `open(app)` gives the repository (a value or a
// pointer to one) or the error text that answers the call instead; since
// nothing is kept between calls, the store's mode or file may change in
// between, and a queued write can run on a pool thread on a connection of
// its own. The operation's parameters are the call's JSON arguments and its
// result is the answer:
//
//   auto open_assets = [](const shell::AppHandle& app) { return open_asset_repository(library_env(app)); };
//   bind<CommandId::get_asset>(registry, repository_command(open_assets, &AssetRepository::get_asset), "id");
#include <functional>
#include <utility>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::commands {

// Runs `operation` on the repository `open()` gives, or answers its error.
template <class Open, class R, class Repository, class... P, class... A>
R on_opened_repository(Open&& open, R (Repository::*operation)(P...), A&&... args) {
  auto repository = std::forward<Open>(open)();
  VELMORA_TRY(repository);
  return std::invoke(operation, *repository, std::forward<A>(args)...);
}

template <class Open, class R, class Repository, class... A>
auto repository_command(Open open, R (Repository::*operation)(A...)) {
  return [open, operation](const shell::AppHandle& app, A... args) -> R {
    return on_opened_repository([&] { return open(app); }, operation, std::forward<A>(args)...);
  };
}

}  // namespace velmora::commands
