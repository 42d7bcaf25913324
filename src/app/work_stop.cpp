/*
 * Looks up three managed states in turn and cancels the work of each one that is present. The
 * plug-in keeps the handle it gets in init, so its stop can make the same call that outside
 * callers make directly.
 */
#include "app/work_stop.hpp"

#include <optional>

#include "agent/agent_runtime_state.hpp"
#include "agent/cancellation.hpp"
#include "harness/harness_state.hpp"
#include "harness_turns/turn_registry.hpp"

namespace velmora::app {
namespace {

class WorkStopPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "work-stop"; }
  core::Result<void> init(shell::AppHandle app) override {
    app_.emplace(app);
    return {};
  }
  // Without an earlier init there is no handle, and nothing is stopped.
  void stop() override {
    if (app_) stop_running_work(*app_);
  }

 private:
  std::optional<shell::AppHandle> app_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_work_stop_plugin() { return std::make_unique<WorkStopPlugin>(); }

void stop_running_work(const shell::AppHandle& app) {
  // A state that is not found gives null and is passed over.
  if (auto* agent = app.try_state<agent::AgentRuntimeState>()) agent::cancel_every_request(*agent);
  // The same stop as closing the window that started a turn.
  if (auto* turns = app.try_state<harness_turns::TurnsState>()) turns->turns->cancel_all();
  if (auto* harness = app.try_state<harness::HarnessState>()) harness::kill_extension_hosts(*harness);
}

}  // namespace velmora::app
