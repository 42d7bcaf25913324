#pragma once
// Application-wide state of the desktop pet: each part has its own lock so a
// long show or hide never blocks the pet's activity updates.
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"

namespace velmora::pet {

struct DesktopPetActivity {
  std::string title;
  bool busy = false;
  bool waiting = false;
};

// Watches the keyboard while the pet is shown; owned by the pet subsystem.
class PetKeyboardWatcher {};

struct PendingPetMessage {
  std::string id;
  std::string text;
};

struct DesktopPetState {
  core::Poisonable<std::optional<core::Json>> pet;  // the pet record shown; empty when hidden
  core::Poisonable<std::optional<PetKeyboardWatcher>> keyboard_watcher;  // present while shown
  std::mutex window_lock;                                       // held for a whole show or hide
  core::Poisonable<DesktopPetActivity> activity;
  core::Poisonable<std::optional<PendingPetMessage>> pending_message;
};

}  // namespace velmora::pet
