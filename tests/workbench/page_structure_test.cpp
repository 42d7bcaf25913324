// Reading a tab's page structure: the layout script runs in the tab's own
// page, whose value alone answers (here the stand-in page answers as the test
// says).
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "shell/desktop.hpp"
#include "support/time_factor.hpp"
#include "workbench/page_structure.hpp"
#include "workbench_fixture.hpp"

namespace velmora::workbench::testing {
namespace {

using PageValue = std::expected<std::string, std::string>;

const core::Json kRow = {{"tag", "div"}, {"depth", 1}, {"box", {0, 0, 800, 40}}, {"display", "block"}};

// The false origin is there for a test to see replaced; the outer url is what a read compares with
// the address it expects.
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
  // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
  // tab.
  void SetUp() override { ASSERT_TRUE(open("https://example.com/").ok); }

  // Starts a read; once the script runs in the page, the page answers
  // `value`, or never (the clock then passes the limit).
  Answer read(const std::string& url, const std::optional<PageValue>& value) {
    auto view = web_view();
    const auto before = view->executed_scripts().size();
    // The command blocks until the page answers, so it runs on a thread of its own while this one
    // plays the page.
    auto answer = call_later("workbench_browser_page_structure", {{"tab", kTab}, {"url", url}});
    const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
    // The deadline uses real time, as the manual clock moves only when told. A call that ends
    // without running a script is returned at once; the 2 ms wait also paces the loop.
    while (view->scripts_waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
      if (answer.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return answer.get();
    }
    EXPECT_EQ(view->executed_scripts().size(), before + 1);
    if (value) {
      EXPECT_TRUE(view->answer_script(*value));
    } else {
      // No answer is given; moving the manual clock on five seconds makes the command time out.
      advance(std::chrono::seconds(5));
    }
    return answer.get();
  }
};

TEST_F(PageStructure, TheLayoutComesBackUnderThePagesOrigin) {
  // The caller's address without the trailing slash names the same page.
  const auto answer = read("https://example.com", page_answer("https://example.com/"));
  ASSERT_TRUE(answer.ok) << answer.error();
  // The command returns the structure as JSON text inside a string, so it has to be parsed again.
  auto structure = core::parse_json(answer.value.get<std::string>());
  ASSERT_TRUE(structure);
  // The forged origin in the page's answer has been replaced by the one of its address, which has
  // no trailing slash.
  EXPECT_EQ((*structure)["origin"], "https://example.com");
  EXPECT_EQ((*structure)["elements"][0]["tag"], "div");
  // Keys stand in ascending order at every level.
  EXPECT_EQ(answer.value.get<std::string>().substr(0, 14), R"({"elements":[{)");
  EXPECT_NE(web_view()->executed_scripts().back().find("rendered-page-layout"), std::string::npos);
}

TEST_F(PageStructure, AnswersThatCannotBeTrustedOrUsedAreRefused) {
  // The row without a value is a page that never answers, and it has to stay last: its script is
  // left waiting in the view, and the next read would take that for its own. A script's error text
  // is passed on unchanged.
  const std::vector<std::pair<std::optional<PageValue>, std::string>> cases = {
      {page_answer("https://example.com/other"), "网页已经切换，请重试"},
      {R"({"structure":{}})", "网页已经切换，请重试"},
      {"42", "网页已经切换，请重试"},
      {page_answer("https://example.com/", core::Json::array()), "可见区域暂时没有可读取的页面结构"},
      {std::unexpected(std::string("ReferenceError: x is not defined")), "ReferenceError: x is not defined"},
      {std::nullopt, "读取网页结构超时"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(read("https://example.com/", value).error(), expected) << expected;
  }
}

TEST_F(PageStructure, AnAnswerAfterTheLimitIsDropped) {
  EXPECT_EQ(read("https://example.com/", std::nullopt).error(), "读取网页结构超时");
  // The late answer reaches no one; the next read has its own.
  EXPECT_TRUE(web_view()->answer_script(page_answer("https://example.com/")));
  ASSERT_TRUE(read("https://example.com/", page_answer("https://example.com/")).ok);
}

TEST_F(PageStructure, TheTabMustShowTheExpectedPage) {
  // A plain call is enough here, as these refusals come without any answer from the page.
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/else"}}).error(),
            "网页已经切换，请重试");
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", "abc"}, {"url", "https://example.com/"}}).error(),
            "无效的浏览器标签");
  // A hidden tab is refused even though its page matches the expected address.
  ASSERT_TRUE(tab({{"operation", "hide"}}).ok);
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/"}}).error(),
            "请先打开并显示目标网页");
  ASSERT_TRUE(tab({{"operation", "close"}}).ok);
  EXPECT_EQ(call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/"}}).error(),
            "浏览器标签已关闭");
}

TEST(PageStructureReply, ResultsOverTheLimitOrNotJsonAreRefused) {
  // The address matches and the JSON is well formed, so only the size, over 65,536 bytes, can be
  // the reason for the refusal.
  const std::string big = R"({"url":"https://example.com/","pad":")" + std::string(65'536, 'x') + R"("})";
  EXPECT_EQ(finish_page_structure(big, "https://example.com/").error(), "页面结构超出读取上限");
  EXPECT_FALSE(finish_page_structure("{", "https://example.com/"));
  EXPECT_EQ(finish_page_structure(R"({"url":"about:blank"})", "https://example.com/").error(), "网页已经切换，请重试");
}

}  // namespace
}  // namespace velmora::workbench::testing
