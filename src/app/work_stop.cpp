#include "app/work_stop.hpp"

#include <optional>
#include <string>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "harness/extension_host.hpp"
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
  void stop() override {
    if (app_) stop_running_work(*app_);
  }

 private:
  std::optional<shell::AppHandle> app_;
};

void kill_host(harness::HostSlot& slot) {
  std::shared_ptr<harness::ExtensionHost> host;
  {
    std::lock_guard lock(slot.lock);
    host = slot.host;
  }
  // Its reader sees the end, and every request waiting on it answers.
  if (host) host->kill();
}

}  // namespace

std::unique_ptr<shell::Plugin> make_work_stop_plugin() { return std::make_unique<WorkStopPlugin>(); }

void stop_running_work(const shell::AppHandle& app) {
  if (auto* agent = app.try_state<agent::AgentRuntimeState>()) {
    // What the cancel command does for one request id, for all of them (the
    // cloud is not told: its task expires on its own, and the exit must not
    // wait for the network).
    std::vector<std::string> ids;
    if (auto active = agent->active_request_ids->lock()) ids.assign((*active)->begin(), (*active)->end());
    std::vector<std::shared_ptr<agent::StopHandle>> running;
    if (auto signals = agent->harness_cancel_signals.lock()) {
      for (const auto& [id, signal] : **signals) {
        ids.push_back(id);
        running.push_back(signal);
      }
    }
    if (auto cancelled = agent->cancelled_request_ids->lock()) (*cancelled)->insert(ids.begin(), ids.end());
    // Raised outside the registry's lock: a stopping request removes its entry.
    for (const auto& signal : running) signal->raise_stop();
    // Last, so a cloud chat woken by it finds its id cancelled already; it
    // also ends the runtime's pauses that belong to no request.
    agent->app_stopping->raise();
  }
  // The same stop as closing the window that started a turn.
  if (auto* turns = app.try_state<harness_turns::TurnsState>()) turns->turns->cancel_all();
  if (auto* harness = app.try_state<harness::HarnessState>()) {
    kill_host(harness->features_host);
    kill_host(harness->capabilities_host);
  }
}

}  // namespace velmora::app
