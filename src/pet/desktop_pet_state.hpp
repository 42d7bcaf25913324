#pragma once
// Application-wide state of the desktop pet: each part has its own lock so a
// long show or hide never blocks the pet's activity updates.
//
// Lock order: window_lock first; pet before keyboard_watcher and before
// pending_message; activity is never held together with another lock. The
// keyboard watcher's thread takes none of them, so stopping it under pet and
// keyboard_watcher cannot deadlock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/poisoned_mutex.hpp"
#include "pet/desktop_pet.hpp"
#include "pet/keyboard_watcher.hpp"
#include "shell/one_shot.hpp"

namespace velmora::pet {

struct DesktopPetActivity {
  std::string title;  // at most 100 characters once stored
  bool busy = false;
  bool waiting = false;
};

// A user message handed to the main window.
struct PetPrompt {
  std::string id;
  std::string text;
};

// The one pet message in flight. Dropping it drops `reply`, which ends the
// waiting send with "the pet's conversation closed".
struct PendingPetMessage {
  std::string id;
  std::optional<PetPrompt> prompt;  // empty once the main window took it
  shell::OneShot<std::string>::Sender reply;
};

struct DesktopPetState {
  core::Poisonable<std::optional<DesktopPet>> pet;  // the pet shown; empty when hidden
  core::Poisonable<std::optional<PetKeyboardWatcher>> keyboard_watcher;  // present while shown
  std::mutex window_lock;                                               // held for a whole show or hide
  core::Poisonable<DesktopPetActivity> activity;
  core::Poisonable<std::optional<PendingPetMessage>> pending_message;
  // Message ids of this run: 1, 2, 3, ... (a refused send uses one up).
  std::atomic<std::uint64_t> next_message_id{1};
};

}  // namespace velmora::pet

namespace velmora::core {

template <>
struct JsonRecord<pet::DesktopPetActivity> {
  using T = pet::DesktopPetActivity;
  static constexpr std::string_view name = "DesktopPetActivity";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("busy", &T::busy), field("waiting", &T::waiting)};
};

template <>
struct JsonRecord<pet::PetPrompt> {
  using T = pet::PetPrompt;
  static constexpr std::string_view name = "PetPrompt";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("text", &T::text)};
};

}  // namespace velmora::core
