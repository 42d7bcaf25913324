#include "pet/keyboard_watcher.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "core/clock.hpp"
#include "platform/raw_keyboard.hpp"

namespace velmora::pet {

// The watcher thread's message queue: key notices and the one close request.
struct PetKeyboardWatcher::Mailbox {
  // A key event carries the monotonic time it arrived at.
  struct Message {
    bool close = false;
    std::chrono::steady_clock::time_point at;
  };

  void post(Message message) {
    {
      std::lock_guard lock(mutex);
      messages.push_back(message);
    }
    arrived.notify_one();
  }
  Message next() {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !messages.empty(); });
    const Message message = messages.front();
    messages.pop_front();
    return message;
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Message> messages;
};

namespace {

// The thread's life: register, report ready, then emit throttled events
// until asked to close; the registration goes with it.
void watch_keyboard(shell::AppHandle app, std::shared_ptr<platform::RawKeyboardInput> input,
                    std::shared_ptr<PetKeyboardWatcher::Mailbox> mailbox, std::promise<bool> ready) {
  pthread_setname_np(pthread_self(), "desktop-pet-act");  // the kernel keeps 15 bytes of a thread's name
  using Message = PetKeyboardWatcher::Mailbox::Message;
  auto registration = input->register_sink([app, weak = std::weak_ptr(mailbox)] {
    if (auto box = weak.lock()) box->post(Message{.close = false, .at = app.clock().now_monotonic()});
  });
  if (!registration) {
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  std::optional<std::chrono::steady_clock::time_point> last_emitted;
  for (auto message = mailbox->next(); !message.close; message = mailbox->next()) {
    const auto now = message.at;
    // A clock that reads earlier than the last event counts as no time passed.
    const auto elapsed = last_emitted && now > *last_emitted ? now - *last_emitted : std::chrono::steady_clock::duration{};
    if (last_emitted && elapsed < kTypingEventInterval) continue;
    (void)app.emit(kTypingEvent, nullptr);
    last_emitted = now;
  }
  input->unregister(*registration);
}

}  // namespace

core::Result<PetKeyboardWatcher> PetKeyboardWatcher::start(shell::AppHandle app,
                                                           std::shared_ptr<platform::RawKeyboardInput> input) {
  auto mailbox = std::make_shared<Mailbox>();
  std::promise<bool> ready;
  auto registered = ready.get_future();
  std::thread thread;
  try {
    thread = std::thread(watch_keyboard, app, std::move(input), mailbox, std::move(ready));
  } catch (const std::system_error& error) {
    return core::fail(std::string(error.what()));
  }
  if (!registered.get()) {
    thread.join();  // it has nothing left to do
    return core::fail(std::string(kKeyboardUnavailableText));
  }
  return PetKeyboardWatcher(std::move(mailbox), std::move(thread));
}

PetKeyboardWatcher::PetKeyboardWatcher(std::shared_ptr<Mailbox> mailbox, std::thread thread)
    : mailbox_(std::move(mailbox)), thread_(std::move(thread)) {}

PetKeyboardWatcher::PetKeyboardWatcher(PetKeyboardWatcher&&) noexcept = default;

PetKeyboardWatcher& PetKeyboardWatcher::operator=(PetKeyboardWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    mailbox_ = std::move(other.mailbox_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PetKeyboardWatcher::~PetKeyboardWatcher() { stop(); }

void PetKeyboardWatcher::stop() {
  if (mailbox_) mailbox_->post(Mailbox::Message{.close = true, .at = {}});
  if (thread_.joinable()) thread_.join();
  mailbox_.reset();
}

}  // namespace velmora::pet
