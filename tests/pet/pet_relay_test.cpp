// One message from the pet to the main chat and its answer back.
#include <gtest/gtest.h>

#include "pet_fixture.hpp"

namespace velmora::pet::testing {
namespace {

class PetRelay : public PetTest {
 protected:
  void SetUp() override { ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok); }

  // Sends `text` from the pet and waits until the main window was told.
  std::future<Answer> send(const std::string& text) {
    const auto before = count("desktop-pet-chat-request");
    auto answer = call_later("desktop_pet_send", {{"text", text}}, "desktop-pet");
    EXPECT_TRUE(wait_for_event("desktop-pet-chat-request", before + 1));
    return answer;
  }
};

TEST_F(PetRelay, TheMainWindowTakesTheMessageOnceAndItsAnswerReachesThePet) {
  auto sent = send("  hello there \n");
  EXPECT_EQ(call("desktop_pet_send", {{"text", "again"}}, "desktop-pet").error(), "上一条消息正在处理。");
  // An answer before the prompt was taken, or under another id, changes nothing.
  EXPECT_TRUE(call("desktop_pet_answer", {{"id", "1"}, {"text", "early"}}).ok);
  EXPECT_EQ(call("desktop_pet_take_prompt").value, (core::Json{{"id", "1"}, {"text", "hello there"}}));
  EXPECT_TRUE(call("desktop_pet_take_prompt").value.is_null());
  EXPECT_TRUE(call("desktop_pet_answer", {{"id", "3"}, {"text", "wrong"}}).ok);
  const std::string long_answer = std::string(11'999, 'a') + "猫猫";
  ASSERT_TRUE(call("desktop_pet_answer", {{"id", "1"}, {"text", long_answer}}).ok);
  const auto answer = sent.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, std::string(11'999, 'a') + "猫");

  // Ids increase, counting the refused send; the next message goes through.
  auto next = send("second");
  EXPECT_EQ(call("desktop_pet_take_prompt").value["id"], "3");
  ASSERT_TRUE(call("desktop_pet_answer", {{"id", "3"}, {"text", "ok"}}).ok);
  EXPECT_EQ(next.get().value, "ok");
}

TEST_F(PetRelay, MessagesMustHoldTextWithinTheLimit) {
  const std::pair<std::string, bool> cases[] = {
      {" \n\t ", false},
      {std::string(12'001, 'a'), false},
      {std::string("a\0b", 3), false},
      {[] { std::string s; for (int i = 0; i < 4001; ++i) s += "猫"; return s; }(), false},
      {[] { std::string s; for (int i = 0; i < 4000; ++i) s += "猫"; return s; }(), true},
  };
  for (const auto& [text, accepted] : cases) {
    if (!accepted) {
      EXPECT_EQ(call("desktop_pet_send", {{"text", text}}, "desktop-pet").error(), "请输入有效的消息。");
      continue;
    }
    auto sent = send(text);
    auto prompt = call("desktop_pet_take_prompt").value;
    EXPECT_EQ(prompt["text"], text);
    ASSERT_TRUE(call("desktop_pet_answer", {{"id", prompt["id"]}, {"text", "ok"}}).ok);
    EXPECT_TRUE(sent.get().ok);
  }
}

TEST_F(PetRelay, HidingThePetOrWaitingTooLongEndsTheSend) {
  auto sent = send("hello");
  ASSERT_TRUE(call("desktop_pet_hide").ok);
  EXPECT_EQ(sent.get().error(), "桌宠会话已关闭。");
  EXPECT_EQ(call("desktop_pet_send", {{"text", "hello"}}, "desktop-pet").error(), "桌宠已隐藏。");

  ASSERT_TRUE(call("desktop_pet_show", {{"pet", pet_json()}}).ok);
  auto unanswered = send("anyone?");
  const auto id = call("desktop_pet_take_prompt").value["id"];
  advance(std::chrono::seconds(1860));
  EXPECT_EQ(unanswered.get().error(), "请到主聊天查看回复。");
  EXPECT_TRUE(call("desktop_pet_answer", {{"id", id}, {"text", "late"}}).ok);  // dropped
  auto after = send("next");
  EXPECT_TRUE(call("desktop_pet_take_prompt").value.is_object());
  ASSERT_TRUE(call("desktop_pet_hide").ok);
  EXPECT_FALSE(after.get().ok);
}

TEST_F(PetRelay, OpenChatBringsTheMainWindowForward) {
  auto main = *app_->app().desktop().window("main");
  ASSERT_TRUE(main.hide());
  ASSERT_TRUE(call("desktop_pet_open_chat", {}, "desktop-pet").ok);
  EXPECT_TRUE(main.state()->visible);
  EXPECT_TRUE(main.state()->focused);
  EXPECT_EQ(count("desktop-pet-open-chat"), 1u);
}

}  // namespace
}  // namespace velmora::pet::testing
