// Reading a tab's page structure: the page answers the layout script over
// the bridge (here: the test answers as the page would).
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "shell/desktop.hpp"
#include "workbench/page_scripts.hpp"
#include "workbench/page_structure.hpp"
#include "workbench_fixture.hpp"

namespace velmora::workbench::testing {
namespace {

const core::Json kRow = {{"tag", "div"}, {"depth", 1}, {"box", {0, 0, 800, 40}}, {"display", "block"}};

std::string page_answer(const std::string& url, core::Json elements = core::Json::array({kRow})) {
  return core::Json{{"url", url},
                    {"structure",
                     {{"kind", "rendered-page-layout"},
                      {"viewport", {800, 600}},
                      {"limited", false},
                      {"elements", std::move(elements)},
                      {"origin", "https://forged.example"}}}}
      .dump();
}

class PageStructure : public WorkbenchTest {
 protected:
  void SetUp() override { ASSERT_TRUE(open("https://example.com/").ok); }

  // Starts a read; once the script reaches the page, the page answers `message`
  // (unless it is null).
  Answer read(const std::string& url, const core::Json& message) {
    const auto before = payloads("workbench-browser-run-script").size();
    auto answer = call_later("workbench_browser_page_structure", {{"tab", kTab}, {"url", url}});
    if (!wait_for_event("workbench-browser-run-script", before + 1)) return answer.get();
    const auto request = payloads("workbench-browser-run-script").back();
    if (message.is_null()) {
      advance(std::chrono::seconds(5));
    } else {
      auto reply = message;
      reply["type"] = "workbench-browser-script-result";
      reply["id"] = request["id"];
      EXPECT_TRUE(app_->app().desktop().deliver_page_message("workbench-browser-" + kTab, reply));
    }
    return answer.get();
  }
};

TEST_F(PageStructure, TheLayoutComesBackUnderThePagesOrigin) {
  // The caller's address without the trailing slash names the same page.
  const auto answer = read("https://example.com", {{"result", page_answer("https://example.com/")}});
  ASSERT_TRUE(answer.ok) << answer.error();
  auto structure = core::parse_json(answer.value.get<std::string>());
  ASSERT_TRUE(structure);
  EXPECT_EQ((*structure)["origin"], "https://example.com");
  EXPECT_EQ((*structure)["elements"][0]["tag"], "div");
  // Keys stand in ascending order at every level.
  EXPECT_EQ(answer.value.get<std::string>().substr(0, 14), R"({"elements":[{)");
  const auto request = payloads("workbench-browser-run-script").back();
  EXPECT_NE(request["script"].get<std::string>().find("rendered-page-layout"), std::string::npos);
}

TEST_F(PageStructure, AnswersThatCannotBeTrustedOrUsedAreRefused) {
  const std::vector<std::pair<core::Json, std::string>> cases = {
      {{{"result", page_answer("https://example.com/other")}}, "网页已经切换，请重试"},
      {{{"result", R"({"structure":{}})"}}, "网页已经切换，请重试"},
      {{{"result", page_answer("https://example.com/", core::Json::array())}}, "可见区域暂时没有可读取的页面结构"},
      {{{"error", "Script failed (0x80004005)"}}, "Script failed (0x80004005)"},
      {{{"result", 42}}, "无法读取当前浏览器标签，请确认网页可见并已加载"},
      {nullptr, "读取网页结构超时"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(read("https://example.com/", message).error(), expected) << message.dump();
  }
}

TEST_F(PageStructure, AReadThatTimedOutKeepsNoPlaceForItsAnswer) {
  EXPECT_EQ(read("https://example.com/", nullptr).error(), "读取网页结构超时");
  ASSERT_TRUE(read("https://example.com/", {{"result", page_answer("https://example.com/")}}).ok);
  auto* scripts = app_->app().handle().try_state<PageScripts>();
  ASSERT_NE(scripts, nullptr);
  EXPECT_EQ(scripts->waiting(), 0u);
}

TEST_F(PageStructure, TheTabMustShowTheExpectedPage) {
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/else"}}).error(),
            "网页已经切换，请重试");
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", "abc"}, {"url", "https://example.com/"}}).error(),
            "无效的浏览器标签");
  ASSERT_TRUE(tab({{"operation", "hide"}}).ok);
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/"}}).error(),
            "请先打开并显示目标网页");
  ASSERT_TRUE(tab({{"operation", "close"}}).ok);
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/"}}).error(),
            "浏览器标签已关闭");
}

TEST(PageStructureReply, ResultsOverTheLimitOrNotJsonAreRefused) {
  const std::string big = R"({"url":"https://example.com/","pad":")" + std::string(65'536, 'x') + R"("})";
  EXPECT_EQ(finish_page_structure(big, "https://example.com/").error(), "页面结构超出读取上限");
  EXPECT_FALSE(finish_page_structure("{", "https://example.com/"));
  EXPECT_EQ(finish_page_structure(R"({"url":"about:blank"})", "https://example.com/").error(), "网页已经切换，请重试");
}

}  // namespace
}  // namespace velmora::workbench::testing
