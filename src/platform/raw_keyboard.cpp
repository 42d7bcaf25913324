/*
 * Keeps sinks in a table keyed by registration id, guarded by one mutex, and calls them all on
 * each reported key event.
 */
#include "platform/raw_keyboard.hpp"

#include <string>
#include <vector>

namespace velmora::platform {

core::Result<std::uint64_t> RawKeyboardInput::register_sink(Sink sink) {
  std::lock_guard lock(mutex_);
  if (fail_) return core::fail(std::string("raw keyboard input registration refused"));
  const auto id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void RawKeyboardInput::unregister(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void RawKeyboardInput::report_key_event() {
  // Sinks are copied under the lock but called after its release, so one may register or
  // unregister without deadlocking.
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  for (auto& sink : sinks) sink();
}

void RawKeyboardInput::fail_registration(bool fail) {
  std::lock_guard lock(mutex_);
  // Affects later registrations only; existing sinks stay.
  fail_ = fail;
}

std::size_t RawKeyboardInput::registrations() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace velmora::platform
