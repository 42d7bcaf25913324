// Page requests of the capabilities host: a plug-in tool call may have eight
// public pages read for it by the desktop side; malformed requests, requests
// for unknown parents or parents that are not plug-in tool calls, and page
// requests from the features host get no answer.
#include <gtest/gtest.h>

#include <thread>

#include "harness/harness_state.hpp"
#include "harness_fixture.hpp"
#include "web_search/fake_web.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::harness {
namespace {

using core::Json;
using testing::HarnessApp;

constexpr const char* kPagesKey = "chat-conversation-1";
constexpr const char* kPagesSite = "www.velmora-test.com";
const std::string kPagesFetchId = "0123456789abcdef0123456789ABCDEF";

class PluginPages : public ::testing::Test {
 protected:
  void SetUp() override {
    web.site(kPagesSite).route("GET", "/page",
                          test::ScriptedResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "hello"});
    ASSERT_TRUE(h.app->handle().manage(std::make_unique<web_search::WebSearchEnvironment>(web.environment())));
  }

  test::Answer plugin_call(const std::string& name, Json arguments) {
    return h.app->call("desktop_harness_capability",
                       {{"conversationId", kPagesKey},
                        {"request", {{"operation", "plugin_call"}, {"name", name}, {"arguments", std::move(arguments)}}}});
  }

  static std::string page(std::string_view path = "/page") { return "https://" + std::string(kPagesSite) + std::string(path); }

  HarnessApp h;
  web_search::test::FakeWeb web;
};

TEST_F(PluginPages, EightReadsPerToolCall) {
  const auto read = plugin_call("zandel_plugin__read_pages", {{"urls", std::vector<std::string>(9, page())}});
  ASSERT_TRUE(read.ok) << read.error();
  const auto& pages = read.value["pages"];
  ASSERT_EQ(pages.size(), 9u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(pages[i]["statusCode"], 200) << i;
    EXPECT_EQ(pages[i]["body"]["content"], "hello") << i;
  }
  EXPECT_EQ(pages[8], (Json{{"error", "插件网页读取达到本次调用上限，请减少抓取地址后重试"}}));
  EXPECT_EQ(web.site(kPagesSite).request_count(), 8u);
  // The allowance belongs to the call: the next call reads again.
  const auto again = plugin_call("zandel_plugin__read_pages", {{"urls", {page()}}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["pages"][0]["body"]["content"], "hello");
}

TEST_F(PluginPages, RequestsThatBreakARuleGetNoAnswer) {
  const std::string long_path = "/" + std::string(8192 - page("/").size(), 'p');
  ASSERT_EQ(page(long_path).size(), 8192u);
  const Json probes = Json::array({
      {{"fetchId", kPagesFetchId.substr(1)}, {"url", page()}},
      {{"fetchId", kPagesFetchId + "0"}, {"url", page()}},
      {{"fetchId", "g" + kPagesFetchId.substr(1)}, {"url", page()}},
      {{"fetchId", "11111111111111111111111111111111"}, {"url", page(long_path + "p")}},
      {{"fetchId", "22222222222222222222222222222222"}, {"url", page()}, {"parentId", "999999"}},
      {{"fetchId", "33333333333333333333333333333333"}, {"url", page(long_path)}},
  });
  const auto probed = plugin_call("zandel_plugin__read_pages", {{"probes", probes}, {"settleMs", 1500}});
  ASSERT_TRUE(probed.ok) << probed.error();
  const auto& answered = probed.value["answered"];
  ASSERT_EQ(answered.size(), 1u) << answered.dump();
  // Only the address of exactly 8,192 bytes was read (the site does not know it).
  EXPECT_EQ(answered[0]["fetchId"], "33333333333333333333333333333333");
  EXPECT_EQ(answered[0]["type"], "public_page_response");
  EXPECT_EQ(web.site(kPagesSite).request_count(), 1u);
}

TEST_F(PluginPages, OnlyPlugInToolCallsHavePagesRead) {
  h.app->call_ok("desktop_harness_permission", {{"conversationId", kPagesKey}, {"permission", "full"}});
  // A call of a tool the plug-in did not bring itself has no call context:
  // the host's page request for it is never answered.
  h.state->limits.host_long_answer = std::chrono::milliseconds(1500);
  h.runtime.script_answers(
      {{"capabilities",
        Json::array({{{"type", "public_page_request"}, {"parentId", "$id"}, {"fetchId", kPagesFetchId}, {"url", page()}}})}});
  const auto probed = plugin_call("other_read_pages", {{"urls", {page()}}});
  EXPECT_EQ(probed.error(), "Harness 扩展响应超时");
  EXPECT_EQ(web.site(kPagesSite).request_count(), 0u);
}

// The host serves its page-reading tool under its one plug-in name only, the
// name the desktop side reads pages for; any other name is refused at once
// instead of waiting for pages that never come.
TEST_F(PluginPages, OnlyTheHostsOwnToolNameReadsPages) {
  h.app->call_ok("desktop_harness_permission", {{"conversationId", kPagesKey}, {"permission", "full"}});
  for (const char* name : {"x__zandel_plugin__read_pages", "other_read_pages", "zandel_plugin__read_pages_2",
                           "ZANDEL_PLUGIN__read_pages"}) {
    const auto refused = plugin_call(name, {{"urls", {page()}}});
    EXPECT_EQ(refused.error(), std::string("插件工具暂不可用：") + name);
  }
  EXPECT_EQ(web.site(kPagesSite).request_count(), 0u);
}

TEST_F(PluginPages, ReadsOfAFinishedCallWriteNothing) {
  web.site(kPagesSite).route("GET", "/slow", [](const test::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return test::ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "late"};
  });
  // The call is over before its page arrives.
  const auto detached = plugin_call("zandel_plugin__read_pages",
                                    {{"probes", {{{"fetchId", kPagesFetchId}, {"url", page("/slow")}}}}, {"detach", true}});
  ASSERT_TRUE(detached.ok) << detached.error();
  // Long enough for the page to arrive, had its read gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto report = plugin_call("zandel_plugin__read_pages", {{"report", true}});
  ASSERT_TRUE(report.ok) << report.error();
  EXPECT_EQ(report.value["unclaimed"], Json::array());
}

TEST_F(PluginPages, TheFeaturesHostIsNotServed) {
  h.state->limits.host_answer = std::chrono::milliseconds(1500);
  h.runtime.script_answers(
      {{"features-host",
        Json::array({{{"type", "public_page_request"}, {"parentId", "$id"}, {"fetchId", kPagesFetchId}, {"url", page()}}})}});
  const auto answer = h.app->call("desktop_harness_capability",
                                  {{"conversationId", kPagesKey}, {"request", {{"operation", "planning_todo_read"}}}});
  EXPECT_EQ(answer.error(), "Harness 扩展响应超时");
  EXPECT_EQ(web.site(kPagesSite).request_count(), 0u);
}

}  // namespace
}  // namespace velmora::harness
