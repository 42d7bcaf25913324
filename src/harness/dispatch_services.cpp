#include "harness/dispatch_services.hpp"

#include <future>

#include "agent/wallet_account.hpp"
#include "cloud/session_store.hpp"
#include "core/sha.hpp"
#include "harness/plugin_surface.hpp"
#include "harness/wallet_account_key.hpp"
#include "platform/system_services.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "web_search/harness_reads.hpp"

namespace velmora::harness {
namespace {

using Choice = std::optional<platform::ConfirmChoice>;

// The dialog runs on the blocking pool (it waits for the user, so never on
// the event loop, nor on this task's thread after shutdown began: then it is
// answered as closed); this task waits for it at most `limit`, and gives no
// answer when the limit passes.
core::Result<Choice> confirm_on_loop(const shell::AppHandle& app, platform::MayWait may_wait,
                                     const platform::ConfirmRequest& request, std::chrono::milliseconds limit) {
  auto answered = app.runtime().blocking().try_spawn_blocking(
      [dialogs = app.services().dialogs(), may_wait, request] { return dialogs->confirm(may_wait, request); });
  if (!answered) return Choice(platform::ConfirmChoice::closed);
  if (answered->wait_for(limit) != std::future_status::ready) return Choice();
  try {
    auto choice = answered->get();
    VELMORA_TRY(choice);
    return Choice(*choice);
  } catch (...) {
    // The pool dropped the dialog (a broken promise), or the dialog threw:
    // either way no answer came.
    return Choice(platform::ConfirmChoice::closed);
  }
}

}  // namespace

DispatchServices dispatch_services(const shell::AppHandle& app, platform::MayWait may_wait) {
  DispatchServices services;
  services.wallet_account_key = [app] { return resolve_wallet_account_key(app); };
  services.github_files = [app](const core::Json& request) {
    return web_search::read_github_repository_files(app, request);
  };
  services.read_page = [app](const PageReadRequest& request, const std::function<bool()>& call_ended) {
    return web_search::read_plugin_page(app, {request.fetch_id, request.url, true, request.over_allowance}, call_ended);
  };
  services.confirm = [app, may_wait](const platform::ConfirmRequest& request, std::chrono::milliseconds limit) {
    return confirm_on_loop(app, may_wait, request, limit);
  };
  services.open_plugin_surface = [app](const core::Json& result) { return open_plugin_surface(app, result); };
  services.clock = &app.clock();
  services.random = &app.random();
  return services;
}

}  // namespace velmora::harness
