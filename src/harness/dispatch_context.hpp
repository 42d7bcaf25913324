#pragma once
// What one harness operation is served with: the harness state, the
// conversation's places, the runtime folder and the application's services.
// The dispatch builds its answer from it, and so do the steps it hands an
// operation to (the attachment install), which therefore stand below it.
// The state outlives every context that names it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "harness/extension_host.hpp"
#include "harness/wallet_account_key.hpp"
#include "harness/workspace_roots.hpp"
#include "platform/dialogs.hpp"

namespace velmora::harness {

struct HarnessState;

// What the dispatch needs of the application for one call. Each is given by
// the command (dispatch_services); an absent one refuses its operation.
struct DispatchServices {
  // The wallet account key of the signed-in cloud account.
  std::function<core::Result<std::string>()> wallet_account_key;
  // "github_public_files", answered natively.
  std::function<core::Result<core::Json>(const core::Json& request)> github_files;
  // Page reads a capabilities host asks for.
  PageReader read_page;
  // Asks the user and waits at most `limit` (nothing: no choice in time); an
  // error when the dialog could not be shown.
  std::function<core::Result<std::optional<platform::ConfirmChoice>>(const platform::ConfirmRequest& request,
                                                                     std::chrono::milliseconds limit)>
      confirm;
  // Opens the plug-in surface with the answer of "plugin_ui_open".
  std::function<core::Result<void>(const core::Json& result)> open_plugin_surface;
  // The app's clock and random source (approval tokens: their issue times
  // and their bytes), as dispatch_services sets them. The random source
  // is always set (tests give their own); the system clock serves a caller
  // without an app.
  const core::Clock* clock = &core::system_clock();
  core::Random* random = nullptr;
};

struct DispatchContext {
  HarnessState& state;
  ConversationPlaces places;
  std::optional<std::filesystem::path> runtime_dir;
  DispatchServices services = {};
};

}  // namespace velmora::harness
