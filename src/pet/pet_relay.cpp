/*
 * Carries one message at a time from the pet window to the main window and the answer back. A send
 * stores the text and a reply sender in pending_message, emits an event without payload and waits;
 * the main window takes the prompt, then answers under its id, which ends the wait. A stored
 * message that still has its prompt is not yet taken; one without it awaits its answer.
 */
#include "pet/pet_relay.hpp"

#include "core/text.hpp"
#include "pet/pet_caller.hpp"
#include "shell/desktop.hpp"

namespace velmora::pet {
namespace {

const std::string kMainChatUnavailableText = "主聊天暂不可用";

core::Result<std::string> wait_for_answer(shell::OneShot<std::string>::Receiver& reply) {
  auto received = reply.wait();
  switch (received.end) {
    case shell::OneShotEnd::value: return std::move(*received.value);
    // The sender was dropped unanswered, as when a hide clears the pending message.
    case shell::OneShotEnd::closed: return core::fail(std::string(kPetSessionClosedText));
    case shell::OneShotEnd::timed_out: break;
  }
  return core::fail(std::string("请到主聊天查看回复。"));
}

}  // namespace

core::Result<std::string> desktop_pet_send(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                           const std::string& text) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty() || trimmed.size() > kMaxPetMessageBytes || trimmed.find('\0') != std::string_view::npos) {
    return core::fail(std::string("请输入有效的消息。"));
  }
  if (!app.desktop().window(kMainWindowLabel)) return core::fail(kMainChatUnavailableText);
  const std::string id = std::to_string(state->next_message_id.fetch_add(1));
  auto [sender, receiver] = shell::OneShot<std::string>::make();
  // The answer's time runs from the moment the message is stored.
  receiver.start_timer(app.runtime(), kPetAnswerWait);
  {
    // Held until the message is stored, and taken before pending_message as in desktop_pet_hide. A
    // hide therefore comes either before, and the send is refused, or after, and it drops the
    // stored message; none is left behind for a hidden pet.
    auto pet = lock_pet_state(state->pet);
    VELMORA_TRY(pet);
    if (!**pet) return core::fail(std::string("桌宠已隐藏。"));
    auto pending = lock_pet_state(state->pending_message);
    VELMORA_TRY(pending);
    if (**pending) return core::fail(std::string("上一条消息正在处理。"));
    **pending = PendingPetMessage{id, PetPrompt{id, std::string(trimmed)}, std::move(sender)};
  }

  core::Result<std::string> result;
  // A failed emit must not return at once: the message stored above would stay and refuse later
  // sends.
  if (auto emitted = app.emit(kChatRequestEvent, nullptr); !emitted) {
    result = core::fail(std::move(emitted.error()));
  } else {
    result = wait_for_answer(receiver);  // holds no lock
  }
  // However the wait ended, this send's message leaves the state; another
  // send's message stays.
  auto pending = lock_pet_state(state->pending_message);
  VELMORA_TRY(pending);
  // Send 1, ended by a hide, may get here after the pet was shown again and send 2 stored its
  // message; the ids differ, so message 2 stays.
  if (**pending && (**pending)->id == id) **pending = std::nullopt;
  return result;
}

core::Result<std::optional<PetPrompt>> desktop_pet_take_prompt(const shell::Window& caller, PetState state) {
  VELMORA_TRY(check_caller(caller, {kMainWindowLabel}));
  auto pending = lock_pet_state(state->pending_message);
  VELMORA_TRY(pending);
  if (!**pending || !(**pending)->prompt) return std::nullopt;
  // Moving out of an optional leaves it engaged, so the reset is what marks the prompt as taken; a
  // second take then gets nothing.
  auto prompt = std::move((**pending)->prompt);
  (**pending)->prompt.reset();
  return prompt;
}

// An answer that is late, repeated or too early changes nothing and still succeeds: with message 4
// pending, one for id 3 is ignored.
core::Result<void> desktop_pet_answer(const shell::Window& caller, PetState state, const std::string& id,
                                      const std::string& text) {
  VELMORA_TRY(check_caller(caller, {kMainWindowLabel}));
  auto pending = lock_pet_state(state->pending_message);
  VELMORA_TRY(pending);
  // Only a taken prompt can be answered, and only under its own id.
  if (!**pending || (**pending)->id != id || (**pending)->prompt) return {};
  auto message = std::move(***pending);
  **pending = std::nullopt;
  // A send that stopped waiting drops the answer.
  (void)message.reply.send(std::string(core::take_scalars(text, kMaxPetAnswerScalars)));
  return {};
}

core::Result<void> desktop_pet_open_chat(const shell::AppHandle& app, const shell::Window& caller) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  auto main = app.desktop().window(kMainWindowLabel);
  if (!main) return core::fail(kMainChatUnavailableText);
  VELMORA_TRY(main->show());
  VELMORA_TRY(main->focus());
  return app.emit(kOpenChatEvent, nullptr);
}

}  // namespace velmora::pet
