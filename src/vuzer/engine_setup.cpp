/*
 * Gathers the folders and environment, settles on Node.js first, then looks up the engine on a
 * worker while this thread polls for cancellation. A missing Node.js therefore ends the call
 * before the engine lookup, which may download, is started.
 */
#include "vuzer/engine_setup.hpp"

#include <chrono>
#include <future>

#include "commands/blocking_steps.hpp"
#include "conversations/harness_runtime.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "platform/system_services.hpp"
#include "vuzer/engine_location.hpp"

namespace velmora::vuzer {

namespace {
constexpr std::chrono::milliseconds kLookupCancelLook{50};
}

core::Result<PreparedEngine> prepare_engine(const shell::AppHandle& app, const TurnSubscription* cancel) {
  auto local = shell::local_data_folder(app);
  VELMORA_TRY(local);
  const auto roaming = shell::resolve_app_data_dir(app);
  const auto& resource_dir = app.options().resource_dir;
  const auto env = app.services().environment();
  const auto runtime = resource_dir.empty() ? std::nullopt : conversations::locate_harness_runtime(resource_dir);
  auto node = locate_node_exe(resolve_node_exe_path(runtime), env);
  VELMORA_TRY(node);

  EngineLookup lookup{*local, roaming, env, load_engine_pins(resource_dir)};
  // The job owns its lookup and its copy of the handle, because this function may return on
  // cancellation while the worker is still running.
  auto job = app.runtime().spawn_blocking([lookup = std::move(lookup), app] { return locate_vuzer_cli(lookup, app.random()); });
  while (job.wait_for(kLookupCancelLook) != std::future_status::ready) {
    if (cancel && cancel->cancelled()) return core::fail(std::string(kCancelledText));
  }
  // Catches a cancellation that came between the last poll and the job's end.
  if (cancel && cancel->cancelled()) return core::fail(std::string(kCancelledText));
  core::Result<std::filesystem::path> entry = core::fail(std::string(commands::kBlockingStepFailedText));
  try {
    // get() rethrows what the worker threw; it becomes an ordinary failure here.
    entry = job.get();
  } catch (const std::exception& error) {
    return core::fail(std::string(commands::kBlockingStepFailedText) + ": " + error.what());
  }
  VELMORA_TRY(entry);
  return PreparedEngine{std::move(*node), std::move(*entry)};
}

}  // namespace velmora::vuzer
