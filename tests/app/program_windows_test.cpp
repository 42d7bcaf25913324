// The velmora program as a person starts it: the davore's page in headless
// Chromium sees the davore open and its console lists every command, and a
// launch from a canvas notification reaches the running instance.
#include <gtest/gtest.h>

#include <regex>

#include "commands/command_table.hpp"
#include "plugins/plugin_operation_table.hpp"
#include "support/davore_address.hpp"
#include "support/chromium.hpp"
#include "support/subprocess.hpp"
#include "windows/windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

const std::string kProgram = VELMORA_PROGRAM;

// Each run gets its own home, data, state and runtime folders.
class ProgramWindowsTest : public ::testing::Test {
 protected:
  test::EnvChanges env() const {
    return {{"HOME", home_.path().string()},
            {"VELMORA_APP_DATA_DIR", (home_.path() / "data").string()},
            {"XDG_STATE_HOME", (home_.path() / "state").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_RUNTIME_DIR", runtime_.path().string()}};
  }
  // The address the program prints on its first line.
  static std::string davore_url(test::BackgroundProcess& app) {
    const auto first_line = app.read_line();
    const auto line = first_line ? test::davore_address_from_line(*first_line) : std::nullopt;
    if (!line) return {};
    std::smatch match;
    static const std::regex url(R"((http://127\.0\.0\.1:\d+/\S+))");
    return std::regex_search(*line, match, url) ? match[1].str() : std::string();
  }
  // A chosen data root holds the local data too, in its "local" folder.
  std::vector<core::Json> diagnostics() const {
    return read_diagnostics(home_.path() / "data" / "local" / "logs");
  }

  TempDir home_;
  TempDir runtime_;
};

// Once the page's event socket is open it clears its log and opens the
// davore; done when "davore-opened" arrives after that.
constexpr std::string_view kOpenDavoreAndWait = R"((() => {
  const list = document.getElementById("console-log");
  if (document.getElementById("connection").dataset.state !== "open") return false;
  if (!window.__opening) {
    window.__opening = true;
    list.replaceChildren();
    velmora.invoke("open_davore", { width: 400, height: 300 });
    return false;
  }
  return list.querySelector('li[data-event="davore-opened"]') !== null;
})())";

constexpr std::string_view kAnswered =
    R"(["resolved", "rejected"].includes(document.getElementById("answer").dataset.state))";

TEST_F(ProgramWindowsTest, TheDavoresPageSeesTheDavoreOpen) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  test::BackgroundProcess app({kProgram}, env());
  const std::string url = davore_url(app);
  ASSERT_FALSE(url.empty()) << app.err();

  const auto html = test::chromium_page_html(url, kOpenDavoreAndWait);
  ASSERT_TRUE(html) << html.error();
  // Listed once, in the log, with its time.
  const std::regex opened(R"re(<li data-kind="event" data-event="davore-opened"><time datetime="[^"]+">[0-9:.]+</time> davore-opened null</li>)re");
  EXPECT_EQ(std::distance(std::sregex_iterator(html->begin(), html->end(), opened), std::sregex_iterator()), 1) << *html;
  EXPECT_EQ(html->find("id=\"events\""), std::string::npos);
  EXPECT_EQ(app.terminate().exit_code, 0);

  bool shown = false;
  for (const auto& record : diagnostics()) {
    if (record["event"] == "window_action_completed" && record["details"]["reason"] == "open_davore") {
      shown = shown || record["details"]["ok"] == true;
    }
  }
  EXPECT_TRUE(shown);
}

TEST_F(ProgramWindowsTest, ALaunchFromACanvasNotificationReachesTheRunningInstance) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  test::BackgroundProcess app({kProgram}, env());
  const std::string url = davore_url(app);
  ASSERT_FALSE(url.empty()) << app.err();

  const auto second =
      test::run_process({kProgram, "--notification-open-canvas", "com.velmora.app.canvas-notification://open/c1"}, env());
  EXPECT_EQ(second.exit_code, 0) << second.err;

  // The canvas is handed to the davore's page once.
  const test::ChromiumOptions take = test::with_action(test::page_call_action("take_canvas_notification_activation", "{}"));
  auto first = test::chromium_page_html(url, kAnswered, take);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(first->find(R"(<pre id="answer" data-state="resolved">"c1"</pre>)"), std::string::npos) << *first;
  auto again = test::chromium_page_html(url, kAnswered, take);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->find(R"(<pre id="answer" data-state="resolved">null</pre>)"), std::string::npos) << *again;
  EXPECT_EQ(app.terminate().exit_code, 0);

  bool reopened = false;
  for (const auto& record : diagnostics()) {
    reopened = reopened || (record["event"] == "main_reopen_requested" &&
                            record["details"]["reason"] == "canvas_notification");
  }
  EXPECT_TRUE(reopened);
}

// The console lists every command of the table and every plug-in operation
// with its arguments; picking one fills the call form with a template (a
// record's fields included) whose call is logged, with its time, above the
// command list.
TEST_F(ProgramWindowsTest, TheConsoleListsEveryCommandAndCallsAPickedOne) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  test::BackgroundProcess app({kProgram}, env());
  const std::string url = davore_url(app);
  ASSERT_FALSE(url.empty()) << app.err();

  // The list is built once the page has shown its first frame.
  const auto pick_and_call = test::with_action(R"((async () => {
    while (!document.querySelector("#command-list li")) await new Promise((later) => setTimeout(later, 10));
    const form = document.getElementById("call-form");
    document.querySelector('#command-list li[data-command="chat_create_file"] button').click();
    document.body.dataset.requestKeys = Object.keys(JSON.parse(form.elements.args.value).request).join(",");
    document.querySelector('#command-list li[data-command="list_assets"] button').click();
    document.body.dataset.optionKeys = Object.keys(JSON.parse(form.elements.args.value).options).join(",");
    document.querySelector('#command-list li[data-command="path_kind"] button').click();
    document.getElementById("call-form").requestSubmit();
  })())");
  const auto html = test::chromium_page_html(
      url, R"(document.querySelector('#console-log li[data-kind="resolved"], #console-log li[data-kind="rejected"]'))",
      pick_and_call);
  ASSERT_TRUE(html) << html.error();
  for (const auto& command : commands::command_infos()) {
    EXPECT_NE(html->find("data-command=\"" + std::string(command.name) + "\""), std::string::npos) << command.name;
  }
  for (const auto& operation : plugins::kPluginOperationInfos) {
    EXPECT_NE(html->find("data-command=\"" + std::string(operation.name) + "\""), std::string::npos) << operation.name;
  }
  EXPECT_NE(html->find("<button type=\"button\" class=\"command-name\">plugin:dialog|open</button>"
                       "<span class=\"command-details\"> (options?: object)"),
            std::string::npos);
  EXPECT_NE(html->find("data-request-keys=\"conversationId,fileName,format,content,documentImages,sheets,presentation\""),
            std::string::npos);
  EXPECT_NE(html->find("data-option-keys=\"library_id,folder_id,"), std::string::npos);
  // The log comes before the list of commands.
  EXPECT_LT(html->find("id=\"console-log\""), html->find("id=\"command-list\""));
  EXPECT_NE(html->find("chat_agent_knowledge_search</button><span class=\"command-details\"> (fileIds: array, query: string, limit?: integer)"),
            std::string::npos);
  EXPECT_NE(html->find("<small>for window <code>main</code></small>"), std::string::npos);
  const std::regex logged(R"re(<li data-kind="(resolved|rejected)"><time datetime="[^"]+">[0-9:.]+</time> path_kind → ([^<]*)</li>)re");
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(*html, entry, logged)) << *html;
  EXPECT_EQ(entry[2].str().find("missing required key"), std::string::npos) << entry[2];
  EXPECT_EQ(app.terminate().exit_code, 0);
}

}  // namespace
}  // namespace velmora::windows::testing
