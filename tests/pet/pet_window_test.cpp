// Showing and hiding the pet, its activity, panel, drag and keyboard watcher.
#include <gtest/gtest.h>

#include "pet_fixture.hpp"
#include "shell/desktop.hpp"

namespace velmora::pet::testing {
namespace {

TEST_F(PetTest, EachCommandAcceptsOnlyItsOwnWindow) {
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  const std::pair<const char*, const char*> refused[] = {
      {"desktop_pet_show", "desktop-pet"}, {"desktop_pet_status", "desktop-pet"}, {"desktop_pet_get", "main"},
      {"desktop_pet_send", "main"},        {"desktop_pet_take_prompt", "desktop-pet"},
      {"desktop_pet_answer", "desktop-pet"}, {"desktop_pet_open_chat", "main"}, {"desktop_pet_panel", "main"},
      {"desktop_pet_drag", "main"},        {"desktop_pet_hide", "note_1"},
  };
  const core::Json args{{"pet", pet_json()}, {"text", "hi"}, {"id", "1"}, {"expanded", true}};
  for (const auto& [command, window] : refused) {
    EXPECT_EQ(call(command, args, window).error(), "无效的桌宠窗口请求") << command << " from " << window;
  }
  EXPECT_EQ(call("desktop_pet_activity", {{"activity", nullptr}}, "main").error(), "无效的桌宠窗口请求");
  EXPECT_EQ(call("desktop_pet_activity", {{"activity", {{"title", "t"}, {"busy", true}, {"waiting", false}}}},
                 "desktop-pet")
                .error(),
            "无效的桌宠窗口请求");
}

TEST_F(PetTest, ShowPlacesThePetThenResizesItWhereItIsAndHideHidesIt) {
  EXPECT_TRUE(call("desktop_pet_status").value.is_null());
  EXPECT_EQ(call("desktop_pet_show", {{"pet", pet_json(47)}}).error(), "桌宠配置无效");
  EXPECT_FALSE(app_->app().desktop().window("desktop-pet"));

  core::Json pet = pet_json(120);
  pet["provider"] = "shop";
  pet["idle"] = motion_json();
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet}}).ok);
  auto state = pet_window().state();
  ASSERT_TRUE(state);
  // 24 logical pixels from the right and bottom of the 1920 x 1040 work area.
  EXPECT_EQ(state->position, (shell::PhysicalPosition{1920 - 120 - 24, 1040 - 120 - 24}));
  EXPECT_EQ(state->size, (shell::PhysicalSize{120, 120}));
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->always_on_top);
  EXPECT_FALSE(state->focused);

  const auto got = call("desktop_pet_get", {}, "desktop-pet").value;
  const core::Json expected_keys = {"provider", "label", "width", "height", "idle", "active", "tap", "drag", "typing"};
  core::Json keys = core::Json::array();
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(got["idle"], motion_json());
  EXPECT_TRUE(got["tap"].is_null());
  EXPECT_EQ(call("desktop_pet_status").value, (core::Json{{"provider", "shop"}, {"label", "Mochi"}}));

  pet["width"] = 200;
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet}}).ok);
  state = pet_window().state();
  EXPECT_EQ(state->position, (shell::PhysicalPosition{1920 - 120 - 24, 1040 - 120 - 24}));
  EXPECT_EQ(state->size, (shell::PhysicalSize{200, 120}));

  // A hide meant for another source changes nothing.
  EXPECT_TRUE(call("desktop_pet_hide", {{"expectedProvider", "other"}}).value.is_null());
  EXPECT_TRUE(pet_window().state()->visible);
  EXPECT_EQ(count("desktop-pet-hidden"), 0u);

  EXPECT_TRUE(call("desktop_pet_hide", {{"expectedProvider", "shop"}}, "desktop-pet").ok);
  EXPECT_FALSE(pet_window().state()->visible);
  EXPECT_TRUE(call("desktop_pet_get", {}, "desktop-pet").value.is_null());
  EXPECT_TRUE(call("desktop_pet_status").value.is_null());
  EXPECT_EQ(events(), (std::vector<std::string>{"desktop-pet-changed", "desktop-pet-changed", "desktop-pet-changed",
                                                "desktop-pet-hidden"}));
  EXPECT_EQ(call("desktop_pet_panel", {{"expanded", true}}, "desktop-pet").error(), "桌宠已隐藏");
}

TEST_F(PetTest, ActivityReachesThePetOnlyWhenItChanges) {
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  EXPECT_EQ(call("desktop_pet_activity", {{"activity", nullptr}}, "desktop-pet").value,
            (core::Json{{"title", ""}, {"busy", false}, {"waiting", false}}));

  const std::string long_title = std::string(100, 'a') + "猫";
  const core::Json report{{"title", long_title}, {"busy", true}, {"waiting", false}};
  const auto stored = call("desktop_pet_activity", {{"activity", report}});
  EXPECT_EQ(stored.value, (core::Json{{"title", std::string(100, 'a')}, {"busy", true}, {"waiting", false}}));
  EXPECT_TRUE(call("desktop_pet_activity", {{"activity", report}}).ok);  // the same after the cut
  EXPECT_EQ(count("desktop-pet-activity"), 1u);
  auto changed = report;
  changed["waiting"] = true;
  EXPECT_TRUE(call("desktop_pet_activity", {{"activity", changed}}).ok);
  EXPECT_EQ(count("desktop-pet-activity"), 2u);
}

TEST_F(PetTest, ThePanelGrowsInsideTheWorkAreaAndShrinksWhereItWas) {
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json(120)}}).ok);
  ASSERT_TRUE(call("desktop_pet_panel", {{"expanded", true}}, "desktop-pet").ok);
  auto state = pet_window().state();
  EXPECT_EQ(state->size, (shell::PhysicalSize{360, 500}));
  EXPECT_EQ(state->position, (shell::PhysicalPosition{1920 - 360, 1040 - 500}));
  EXPECT_TRUE(state->focused);

  ASSERT_TRUE(pet_window().hide() && pet_window().show());  // loses the focus
  ASSERT_TRUE(call("desktop_pet_panel", {{"expanded", false}}, "desktop-pet").ok);
  state = pet_window().state();
  EXPECT_EQ(state->size, (shell::PhysicalSize{120, 120}));
  EXPECT_EQ(state->position, (shell::PhysicalPosition{1920 - 360, 1040 - 500}));
  EXPECT_FALSE(state->focused);
}

TEST_F(PetTest, TypingIsToldAtMostEvery85MillisecondsWhileThePetIsShown) {
  FakeKeyboardInput& input = keys();
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json(100)}}).ok);
  EXPECT_EQ(input.registrations(), 1u);  // a second show keeps the one watcher

  input.report_key_event();  // emitted at once
  advance(std::chrono::milliseconds(40));
  input.report_key_event();  // too soon
  advance(std::chrono::milliseconds(45));
  input.report_key_event();  // 85 ms after the last event
  ASSERT_TRUE(wait_for_event("desktop-pet-typing", 2));
  EXPECT_EQ(count("desktop-pet-typing"), 2u);

  ASSERT_TRUE(call("desktop_pet_hide").ok);
  EXPECT_EQ(input.registrations(), 0u);  // the watcher ended before hide answered
  input.report_key_event();
  EXPECT_EQ(count("desktop-pet-typing"), 2u);
}

TEST_F(PetTest, AWatcherThatCannotRegisterLeavesTheShowSucceeding) {
  keys().fail_registration(true);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Desktop pet keyboard activity: 系统键盘互动暂不可用"), std::string::npos) << err;
  EXPECT_FALSE(**state().keyboard_watcher.lock());
  keys().fail_registration(false);
  EXPECT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);  // the next show tries again
  EXPECT_EQ(keys().registrations(), 1u);
}

// Without a display there is no keyboard to hear and no pointer to follow:
// the watcher does not start and a drag says it cannot move the window.
class PetOnVirtualDesktop : public PetTest {
 protected:
  PetOnVirtualDesktop() : PetTest(false) {}
};

TEST_F(PetOnVirtualDesktop, NeitherTypingNorDraggingIsPretended) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Desktop pet keyboard activity: 系统键盘互动暂不可用\n"), std::string::npos) << err;
  EXPECT_FALSE(**state().keyboard_watcher.lock());

  const auto before = pet_window().state()->position;
  EXPECT_EQ(call("desktop_pet_drag", {}, "desktop-pet").error(), shell::kNoPointerDragText);
  EXPECT_EQ(pet_window().state()->position, before);
}

}  // namespace
}  // namespace velmora::pet::testing
