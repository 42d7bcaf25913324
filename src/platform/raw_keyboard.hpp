#pragma once
// The desktop's raw keyboard input as a watcher sees it: one notice for every
// key press and every key release in any application, never the key. The
// window system provides it where it can (on X11, XInput 2's raw key events);
// where it cannot (no display, Wayland) every registration is refused.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace velmora::platform {

class RawKeyboardInput {
 public:
  // Called once per key event, on a thread of the input's own.
  using Sink = std::function<void()>;

  virtual ~RawKeyboardInput() = default;
  // A registration id once key events flow to `sink`, or why none can.
  virtual core::Result<std::uint64_t> register_sink(Sink sink) = 0;
  // After it returns, `sink` of that registration is no longer called.
  virtual void unregister(std::uint64_t id) = 0;
};

// Refuses every registration with `reason`.
class NoRawKeyboardInput final : public RawKeyboardInput {
 public:
  explicit NoRawKeyboardInput(std::string reason) : reason_(std::move(reason)) {}
  core::Result<std::uint64_t> register_sink(Sink) override { return core::fail(reason_); }
  void unregister(std::uint64_t) override {}

 private:
  std::string reason_;
};

}  // namespace velmora::platform
