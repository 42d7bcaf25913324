// The application's own pages in a real browser: a page served by the bridge
// calls a command and receives its window's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge/fake_bridge_host.hpp"
#include "context/embedded_frontend_assets.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "support/chromium.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;

// Runs a real browser against a started bridge whose host is a fake. A page's call travels from
// the browser through `bridge_` to the handler set on `host_`, which answers and records it; a
// test then checks both the page's final HTML and the recorded calls.
class BridgePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in `SetUp` also keeps the test body from running, so no test has to ask for the
    // browser again.
    if (chromium_path().empty()) GTEST_SKIP() << "Chromium is not installed";
    // Stands in for the access check: the harness probe is granted to the
    // main window only.
    host_.answer_with([](shell::IncomingCall& call) {
      // Both the command and the window's label have to match. The same command from "note_2"
      // falls through to the rejection below.
      if (call.command == "desktop_harness_system_available" && call.webview.window_label == "main") {
        return resolve_call(call, true);
      }
      reject_call(call, "Command " + call.command + " not allowed by ACL");
    });
    // Sends one event to a window as soon as it subscribes. The handlers are set before the bridge
    // starts, so no early call or subscription finds the host without them.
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
  std::string load(std::string_view window, std::string_view page, std::string_view condition,
                   const ChromiumOptions& options = {}) {
    // The condition is JavaScript evaluated in the page. On failure the error is recorded and an
    // empty string returned, so the caller's searches in the HTML fail as well instead of the test
    // crashing.
    auto html = chromium_page_html(bridge_.page_url(window, page), condition, options);
    EXPECT_TRUE(html) << html.error();
    return html.value_or("");
  }

  // Accepts either outcome, so an unexpected rejection ends the wait at once and shows up in the
  // HTML rather than as a time-out.
  static constexpr std::string_view kAnswered = R"(["resolved", "rejected"].includes(document.getElementById("answer").dataset.state))";

  // Declared before `bridge_` and therefore destroyed after it: the bridge must not outlive the
  // host it was started with.
  FakeBridgeHost host_{context::embedded_frontend_assets()};
  shell::WebBridge bridge_{velmora::test::process_tree()};
};

TEST_F(BridgePageTest, MainPageShowsAResolvedCall) {
  const std::string dom = load("main", "index.html", kAnswered, with_action(page_call_action("desktop_harness_system_available", "{}")));
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">main</code>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<pre id="answer" data-state="resolved">true</pre>)"));

  const auto calls = host_.calls_seen();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].webview.window_label, "main");
  // `std::get` throws if the payload holds another alternative, so this also checks that the body
  // arrived as JSON.
  EXPECT_EQ(std::get<core::Json>(calls[0].payload), core::Json::object());
}

TEST_F(BridgePageTest, NotePageShowsARejectedCallsErrorText) {
  const std::string dom = load("note_2", "note", kAnswered, with_action(page_call_action("desktop_harness_system_available", R"({"probe":1})")));
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">note_2</code>)"));
  // The error appears with its quotes because the page shows the answer as JSON, here a string.
  EXPECT_THAT(dom, HasSubstr(R"(<pre id="answer" data-state="rejected">"Command desktop_harness_system_available not allowed by ACL"</pre>)"));
  const auto calls = host_.calls_seen();
  // The refused call was recorded too, so the rejection is the host's answer and has crossed the
  // bridge both ways.
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(std::get<core::Json>(calls[0].payload), (core::Json{{"probe", 1}}));
}

// A page on another loopback port, in a browser that holds the bridge's
// cookie, frames the bridge page with a command in its fragment and posts a
// call: nothing reaches the host.
TEST_F(BridgePageTest, AnotherLoopbackPageCannotDriveTheBridge) {
  test::LoopbackHttpServer attacker;
  const std::string bridge = bridge_.origin();
  // Tries two ways in: a frame whose fragment names a command, with `%7B%7D` standing for `{}`,
  // and a direct POST with credentials. The `catch` lets the page finish even if the POST fails,
  // and `done` is set only once both have settled.
  const std::string page =
      "<!doctype html><html><body>"
      "<iframe id=\"framed\" src=\"" + bridge + "/index.html?window=main#call=update_shortcut&args=%7B%7D\"></iframe>"
      "<script>"
      "const framed = document.getElementById('framed');"
      "const loaded = new Promise((resolve) => framed.addEventListener('load', resolve));"
      "const posted = fetch('" + bridge + "/__velmora/invoke/update_shortcut?window=main',"
      "  {method: 'POST', mode: 'no-cors', credentials: 'include', body: '{}'}).catch(() => {});"
      "Promise.all([loaded, posted]).then(() => { document.body.dataset.done = '1'; });"
      "</script></body></html>";
  attacker.route("GET", "/attack.html",
                 test::ScriptedResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = page, .delay = {}, .fault = {}});
  ChromiumOptions options;
  // The browser opens the bridge's own page first, which is how it comes to hold the cookie before
  // the other page loads.
  options.first_url = bridge_.page_url("main", "index.html");
  auto html = chromium_page_html(attacker.url("/attack.html"), "document.body.dataset.done === '1'", options);
  ASSERT_TRUE(html) << html.error();
  // An empty list means something only because the page has reported both attempts as finished.
  EXPECT_TRUE(host_.calls_seen().empty());
}

// Peers holding half-sent request heads on every connection place do not
// lock a window out: its connections take the places of the oldest.
TEST_F(BridgePageTest, HalfSentHeadsOnEveryPlaceDoNotLockAWindowOut) {
  std::vector<int> held;
  for (int i = 0; i < 256; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(bridge_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Stops in the middle of a header, with no blank line to end the head, so the server has to go
    // on waiting for the rest.
    const std::string_view half = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    held.push_back(fd);
  }
  // The held sockets are still open here and are closed only after the page has its answer;
  // closing them earlier would free the places under test.
  const std::string dom = load("main", "index.html", kAnswered, with_action(page_call_action("desktop_harness_system_available", "{}")));
  EXPECT_THAT(dom, HasSubstr(R"(<pre id="answer" data-state="resolved">true</pre>)"));
  for (const int fd : held) ::close(fd);
}

TEST_F(BridgePageTest, PageReceivesItsWindowsEvents) {
  // Needs no action in the page: subscribing alone brings the greeting, and the wait ends when the
  // first list entry appears.
  const std::string dom = load("desktop-pet", "desktop-pet.html", R"(document.querySelector("#events li"))");
  EXPECT_THAT(dom, HasSubstr(R"(<code id="window-label">desktop-pet</code>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<span id="connection" data-state="open">open</span>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<li>hello {"window":"desktop-pet"}</li>)"));
}

}  // namespace
}  // namespace velmora::test
