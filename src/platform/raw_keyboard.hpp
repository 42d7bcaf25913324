#pragma once
// The desktop's raw keyboard input as a watcher sees it: one notice for every
// key press and every key release in any application, without the key. An
// unprivileged program on Linux gets no such input from the system, so this
// is an in-process stand-in: notices come only from whoever drives it
// (tests), and registration can be made to fail. Thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/result.hpp"

namespace velmora::platform {

class RawKeyboardInput {
 public:
  // Called once per key event, on the thread that reports it.
  using Sink = std::function<void()>;

  // A registration id, or the refusal when registration was made to fail.
  core::Result<std::uint64_t> register_sink(Sink sink);
  void unregister(std::uint64_t id);

  // --- for tests
  // Every registered sink hears one key event.
  void report_key_event();
  void fail_registration(bool fail);
  std::size_t registrations() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Sink> sinks_;
  std::uint64_t next_id_ = 1;
  bool fail_ = false;
};

}  // namespace velmora::platform
