/*
 * The pet window may call send and open_chat, the main window take_prompt and answer. A send
 * returns only once it is refused, answered, closed or out of time.
 */
#pragma once
// The pet's one message in flight to the main window's chat and back.
#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "pet/pet_window.hpp"

namespace velmora::pet {

inline constexpr std::string_view kChatRequestEvent = "desktop-pet-chat-request";
inline constexpr std::string_view kOpenChatEvent = "desktop-pet-open-chat";
// Counted in bytes after trimming, so 4,000 characters of three bytes each just fit; a longer
// message is refused.
inline constexpr std::size_t kMaxPetMessageBytes = 12'000;
// Counted in characters, not bytes; a longer answer is cut to this length, not refused.
inline constexpr std::size_t kMaxPetAnswerScalars = 12'000;
// 31 minutes.
inline constexpr std::chrono::seconds kPetAnswerWait{1860};
inline constexpr std::string_view kPetSessionClosedText = "桌宠会话已关闭。";

core::Result<std::string> desktop_pet_send(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                           const std::string& text);
core::Result<std::optional<PetPrompt>> desktop_pet_take_prompt(const shell::Window& caller, PetState state);
core::Result<void> desktop_pet_answer(const shell::Window& caller, PetState state, const std::string& id,
                                      const std::string& text);
core::Result<void> desktop_pet_open_chat(const shell::AppHandle& app, const shell::Window& caller);

}  // namespace velmora::pet
