// The application's own pages in a real browser: a page served by the bridge
// calls a command and receives its window's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/fake_bridge_host.hpp"
#include "context/embedded_frontend_assets.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "support/chromium.hpp"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;

class BridgePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chromium_path().empty()) GTEST_SKIP() << "Chromium is not installed";
    // Stands in for the access check: the harness probe is granted to the
    // main window only.
    host_.answer_with([](shell::IncomingCall& call) {
      if (call.command == "desktop_harness_system_available" && call.webview.window_label == "main") {
        return resolve_call(call, true);
      }
      reject_call(call, "Command " + call.command + " not allowed by ACL");
    });
    host_.greet_subscribers([](const std::string& window, const FakeBridgeHost::Sink& sink) {
      shell::PageMessage hello;
      hello.event = "hello";
      hello.payload = core::Json{{"window", window}};
      sink(hello);
    });
    auto started = bridge_.start(host_);
    ASSERT_TRUE(started) << started.error();
  }

  // The page's HTML once `condition` holds in it.
  std::string load(std::string_view window, std::string_view page, std::string_view condition) {
    auto html = chromium_page_html(bridge_.page_url(window, page), condition);
    EXPECT_TRUE(html) << html.error();
    return html.value_or("");
  }

  static constexpr std::string_view kAnswered = R"(["resolved", "rejected"].includes(document.getElementById("answer").dataset.state))";

  FakeBridgeHost host_{context::embedded_frontend_assets()};
  shell::WebBridge bridge_;
};

TEST_F(BridgePageTest, MainPageShowsAResolvedCall) {
  const std::string dom = load("main", "index.html#call=desktop_harness_system_available&args=%7B%7D", kAnswered);
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">main</code>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<pre id="answer" data-state="resolved">true</pre>)"));

  const auto calls = host_.calls_seen();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].webview.window_label, "main");
  EXPECT_EQ(std::get<core::Json>(calls[0].payload), core::Json::object());
}

TEST_F(BridgePageTest, NotePageShowsARejectedCallsErrorText) {
  const std::string dom = load("note_2", "note#call=desktop_harness_system_available&args=%7B%22probe%22%3A1%7D", kAnswered);
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">note_2</code>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<pre id="answer" data-state="rejected">"Command desktop_harness_system_available not allowed by ACL"</pre>)"));
  const auto calls = host_.calls_seen();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(std::get<core::Json>(calls[0].payload), (core::Json{{"probe", 1}}));
}

TEST_F(BridgePageTest, PageReceivesItsWindowsEvents) {
  const std::string dom = load("desktop-pet", "desktop-pet.html", R"(document.querySelector("#events li"))");
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">desktop-pet</code>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<span id="connection" data-state="open">open</span>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<li>hello {"window":"desktop-pet"}</li>)"));
}

}  // namespace
}  // namespace velmora::test
