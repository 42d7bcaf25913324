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
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/bind.hpp"
#include "commands/later_answer.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"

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

// How long a statement waits for a lock another connection holds: briefly
// on the event loop, or as long as the store's own time-out allows.
enum class LockWait { brief, full };

// repository_command for a store another connection may lock, so that an
// inline command never holds the event loop for the lock. Off the loop (on
// its store's strand, bind_on_store) the operation runs at once on a
// repository `open(app, LockWait::full)` gives, the store's later calls
// waiting behind it. On the loop it runs first on one opened with
// `LockWait::brief`; when `busy(text)` says it failed on the lock, it runs
// again on the blocking pool with `LockWait::full`, and the call is answered
// when that ends (other calls meanwhile may be answered first). A failed
// attempt on the lock changed nothing: the store's transactions roll back
// whole.
template <class Open, class Busy, class R, class Repository, class... A>
auto lock_tolerant_repository_command(Open open, Busy busy, R (Repository::*operation)(A...)) {
  return [open, busy, operation](const shell::AppHandle& app, LaterAnswer answer, A... args) -> core::Result<void> {
    const auto attempt = [open, operation](const shell::AppHandle& on, LockWait wait, auto&... values) {
      return answer_of([&]() -> R { return on_opened_repository([&] { return open(on, wait); }, operation, values...); });
    };
    const bool on_loop = shell::runs_loop_work();
    core::Result<core::Json> first = attempt(app, on_loop ? LockWait::brief : LockWait::full, args...);
    if (first || !on_loop || !busy(std::string_view(first.error()))) {
      answer.finish(std::move(first));
      return {};
    }
    // The job's future is not kept: nobody waits for it, the answer does.
    (void)app.runtime().spawn_blocking(
        [app, answer, attempt, values = std::tuple<std::decay_t<A>...>(args...)]() mutable {
          answer.finish(std::apply([&](auto&... each) { return attempt(app, LockWait::full, each...); }, values));
        });
    return {};
  };
}

}  // namespace velmora::commands
