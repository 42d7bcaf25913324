// desktop_harness_chat end to end: the stand-in worker on the bundled
// Node.js, the model call made by the agent runtime against the fake cloud.
#include <gtest/gtest.h>

#include "agent/agent_runtime_state.hpp"
#include "core/clock.hpp"
#include "harness/harness_commands.hpp"
#include "harness/harness_state.hpp"
#include "harness_fixture.hpp"
#include "support/fake_cloud.hpp"
#include "support/time_factor.hpp"

namespace velmora::harness {
namespace {

class HarnessChatCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.set_resource_dir(runtime_.resources());
    app_ = cloud_.make_app(test::registry_of({&bind_harness_commands}),
                           {.environment = {}, .stored_proxy = "", .clock = clock_, .ca_file = {}});
    auto agent = std::make_unique<agent::AgentRuntimeState>();
    // The wallet task's polls wait on the app's manual clock, which each pause moves.
    agent->pause = [clock = clock_](std::chrono::milliseconds duration) { clock->advance(duration); };
    ASSERT_TRUE(app_->handle().manage(std::move(agent)));
    auto harness = std::make_unique<HarnessState>(::velmora::test::process_tree());
    harness->environment = testing::poisoned_node_environment;
    // A bound on the worker's Node.js starting and answering, however loaded
    // the machine; the test of a silent worker shortens it.
    harness->limits.chat_first_answer = test::scaled(std::chrono::seconds(60));
    harness_ = harness.get();
    ASSERT_TRUE(app_->handle().manage(std::move(harness)));
    cloud_.sign_in(app_->handle());
  }

  static core::Json chat(std::string usage) {
    return {{"conversationId", "chat-conversation-1"},
            {"request",
             {{"requestId", "r1"}, {"messages", core::Json::array()}, {"tools", core::Json::array()},
              {"usageContext", usage}}}};
  }

  test::FakeCloud cloud_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'800'000'000'000);
  testing::RuntimeFolder runtime_;
  std::unique_ptr<test::TestApp> app_;
  HarnessState* harness_ = nullptr;
};

TEST_F(HarnessChatCommand, AnswersTheModelsReply) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200,
                    {{"taskId", "t1"},
                     {"status", "succeeded"},
                     {"stage", "model"},
                     {"progress", 100},
                     {"result", core::Json::parse(R"({"choices":[{"message":{"content":"Hello"},"finish_reason":"stop"}],)"
                                                  R"("usage":{"total_tokens":3}})")}});
  const auto answer = app_->call_ok("desktop_harness_chat", chat("chat"));
  EXPECT_EQ(answer, core::Json::parse(R"({"requestId":"r1","content":"Hello","reasoning":"","toolCalls":[],)"
                                      R"("finishReason":"stop"})"));
}

TEST_F(HarnessChatCommand, RefusalsAndASilentWorker) {
  EXPECT_EQ(app_->call_error("desktop_harness_chat", chat("Chat")), "无效的 Chat 模型用量分类");
  runtime_.script_answers({{"worker", {nullptr}}});
  harness_->limits.chat_first_answer = std::chrono::milliseconds(1500);
  EXPECT_EQ(app_->call_error("desktop_harness_chat", chat("chat")), "Zandel 响应超时");
  EXPECT_EQ(cloud_.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::harness
