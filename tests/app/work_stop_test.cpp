// The application's close stops the work still running instead of waiting
// for it: a harness request's stop is raised and its id marked cancelled.
#include <gtest/gtest.h>

#include "agent/agent_runtime_state.hpp"
#include "app_fixture.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/request_registration.hpp"

namespace velmora::app::testing {
namespace {

TEST(WorkStop, ClosingTheAppStopsEveryRunningRequest) {
  TestApp app(real_registry());
  auto* agent = app.handle().try_state<agent::AgentRuntimeState>();
  ASSERT_NE(agent, nullptr);
  auto chat = harness::RequestRegistration::enter(*agent, "r1", "lock", "busy");
  auto tool = harness::RequestRegistration::enter(*agent, "t1", "lock", "busy");
  ASSERT_TRUE(chat && tool);
  EXPECT_FALSE(chat->tracker().stopped());

  app.app().shutdown();
  EXPECT_TRUE(chat->tracker().stopped());
  EXPECT_TRUE(tool->tracker().stopped());
  EXPECT_TRUE(agent->app_stopping->stopped());
  auto cancelled = agent->cancelled_request_ids->lock();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE((*cancelled)->contains("r1"));
  EXPECT_TRUE((*cancelled)->contains("t1"));
}

}  // namespace
}  // namespace velmora::app::testing
