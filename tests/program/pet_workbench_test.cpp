// The desktop pet and the workbench browser in the running program without a
// display: the pet window comes and goes with its chat relay, and browser
// tabs, which need a page engine, are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "program/program_fixture.hpp"
#include "support/time_factor.hpp"

namespace velmora::test {
namespace {

using core::Json;

const std::string kTab = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ProgramPetWorkbench : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(ProgramPetWorkbench, ThePetRelaysAMessageUntilItIsHidden) {
  const Json pet = {{"label", "Mochi"}, {"width", 120}, {"height", 120}};
  EXPECT_EQ(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 47}, {"height", 120}}}}).error(),
            "桌宠配置无效");
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", pet}}).ok);
  EXPECT_EQ(run_->call("desktop_pet_show", {{"pet", pet}}, "desktop-pet").error(), "无效的桌宠窗口请求");
  const auto got = run_->call("desktop_pet_get", Json::object(), "desktop-pet");
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value["label"], "Mochi");

  auto sent = std::async(std::launch::async, [&] {
    return run_->call("desktop_pet_send", {{"text", "hello"}}, "desktop-pet");
  });
  // The main window takes the prompt once the send has stored it.
  Json prompt;
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (!prompt.is_object() && std::chrono::steady_clock::now() < give_up) {
    prompt = run_->call("desktop_pet_take_prompt").value;
    if (!prompt.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(prompt, (Json{{"id", "1"}, {"text", "hello"}}));
  ASSERT_TRUE(run_->call("desktop_pet_hide").ok);
  EXPECT_EQ(sent.get().error(), "桌宠会话已关闭。");
  EXPECT_TRUE(run_->call("desktop_pet_status").value.is_null());
}

// Without a display there are no keys to hear and no pointer to follow: the
// pet is shown, says on stderr that its keyboard watcher cannot start, and a
// drag is refused rather than pretended.
TEST_F(ProgramPetWorkbench, WithoutADisplayThePetHearsNoKeysAndIsNotDragged) {
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok);
  EXPECT_EQ(run_->call("desktop_pet_drag", Json::object(), "desktop-pet").error(),
            "the virtual desktop has no pointer to move a window with");
  const std::string line = "Desktop pet keyboard activity: 系统键盘互动暂不可用\n";
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (run_->err().find(line) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(run_->err().find(line), std::string::npos) << run_->err();
}

// The program runs without a display here: no page can be shown, so a tab
// is refused outright rather than answering for a page that never loaded.
TEST_F(ProgramPetWorkbench, WithoutADisplayATabIsRefusedAndNothingAnswersForIt) {
  const auto tab = [&](const Json& request, const std::string& id = kTab) {
    return run_->call("workbench_browser_tab", {{"tab", id}, {"request", request}});
  };
  EXPECT_EQ(tab({{"operation", "hide"}}, "abc").error(), "无效的浏览器标签");
  EXPECT_EQ(tab({{"operation", "open"},
                 {"url", "https://example.com/"},
                 {"bounds", {{"x", 10.5}, {"y", 0}, {"width", 100.3}, {"height", 50}}}})
                .error(),
            "no web page can be shown on this desktop (no display)");
  EXPECT_EQ(tab({{"operation", "navigate"}, {"url", "https://example.com/"}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(tab({{"operation", "back"}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(run_->call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com"}}).error(),
            "浏览器标签已关闭");
  ASSERT_TRUE(tab({{"operation", "close"}}).ok);
  // No file dialog can open here: the picker says so, never a cancel.
  const auto picked = run_->call("workbench_pick_preview_file");
  EXPECT_FALSE(picked.ok);
  EXPECT_EQ(picked.error(), "no dialog can be shown on this desktop (no display, file chooser portal, zenity or kdialog)");
}

}  // namespace
}  // namespace velmora::test
