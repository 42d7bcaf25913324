#pragma once
// Tells the pet's page that the user is typing anywhere on the desktop: a
// thread ("desktop-pet-activity") registered for the desktop's raw keyboard
// input turns key events into the event "desktop-pet-typing", at most one
// every 85 ms. It never learns which key was pressed: the event has no
// payload.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::platform {
class RawKeyboardInput;
}

namespace velmora::pet {

inline constexpr std::string_view kTypingEvent = "desktop-pet-typing";
inline constexpr std::chrono::milliseconds kTypingEventInterval{85};
inline constexpr std::string_view kKeyboardUnavailableText = "系统键盘互动暂不可用";

class PetKeyboardWatcher {
 public:
  // Starts the thread and waits until it has registered for key events, or
  // has given up ("系统键盘互动暂不可用").
  static core::Result<PetKeyboardWatcher> start(shell::AppHandle app,
                                                std::shared_ptr<platform::RawKeyboardInput> input);

  PetKeyboardWatcher(PetKeyboardWatcher&&) noexcept;
  PetKeyboardWatcher& operator=(PetKeyboardWatcher&&) noexcept;
  // Stops the watcher: asks the thread to close and waits until it has
  // removed its registration and ended.
  ~PetKeyboardWatcher();

  struct Mailbox;

 private:
  PetKeyboardWatcher(std::shared_ptr<Mailbox> mailbox, std::thread thread);
  void stop();

  std::shared_ptr<Mailbox> mailbox_;
  std::thread thread_;
};

}  // namespace velmora::pet
