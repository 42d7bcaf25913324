#pragma once
// An app with the agent commands against the fake cloud, signed in, on a
// manual clock that only the engine's pauses move (each pause is recorded),
// with every `agent-openai-stream` payload collected.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "agent/commands.hpp"
#include "core/clock.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::agent::testing {

// The arguments of agent_openai_chat for one user message.
inline core::Json chat_request(const std::string& id) {
  return {{"request", {{"requestId", id}, {"messages", core::Json::array({{{"role", "user"}, {"content", "hi"}}})}}}};
}

class AgentCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = cloud_.make_app(test::registry_of({&bind_agent_commands}),
                           {.environment = environment_, .stored_proxy = "", .clock = clock_, .ca_file = {}});
    ASSERT_TRUE(app_->handle().manage(std::make_unique<AgentRuntimeState>()));
    state_ = app_->handle().try_state<AgentRuntimeState>();
    state_->pause = [this](std::chrono::milliseconds duration) {
      {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
      }
      clock_->advance(duration);
      if (on_pause_) on_pause_();
    };
    cloud_.sign_in(app_->handle());
    subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
      if (event.event != "agent-openai-stream") return;
      std::lock_guard lock(mutex_);
      events_.push_back(event.payload);
    });
  }

  std::vector<core::Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> kinds;
    for (const core::Json& event : events()) kinds.push_back(event["kind"].get<std::string>());
    return kinds;
  }

  // What the app's environment holds besides the fake's own variables (set before SetUp).
  std::map<std::string, std::string, std::less<>> environment_;
  test::FakeCloud cloud_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'800'000'000'000);
  std::unique_ptr<test::TestApp> app_;
  AgentRuntimeState* state_ = nullptr;
  std::function<void()> on_pause_;
  std::mutex mutex_;
  std::vector<core::Json> events_;
  std::vector<std::chrono::milliseconds> pauses_;
  shell::Subscription subscription_;
};

}  // namespace velmora::agent::testing
