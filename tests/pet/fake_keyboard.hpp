#pragma once
// Raw keyboard input the test drives: key events when the test reports them,
// and registration refused on demand. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/raw_keyboard.hpp"
#include "shell/virtual_desktop.hpp"

namespace velmora::pet::testing {

class FakeKeyboardInput final : public platform::RawKeyboardInput {
 public:
  core::Result<std::uint64_t> register_sink(Sink sink) override {
    std::lock_guard lock(mutex_);
    if (fail_) return core::fail(std::string("raw keyboard input registration refused"));
    const auto id = next_id_++;
    sinks_.emplace(id, std::move(sink));
    return id;
  }
  void unregister(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    sinks_.erase(id);
  }

  // Every registered sink hears one key event.
  void report_key_event() {
    std::vector<Sink> sinks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
    }
    for (auto& sink : sinks) sink();
  }
  void fail_registration(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::size_t registrations() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Sink> sinks_;
  std::uint64_t next_id_ = 1;
  bool fail_ = false;
};

// The virtual desktop with a keyboard the test drives.
class DesktopWithKeyboard final : public shell::VirtualDesktop {
 public:
  DesktopWithKeyboard(std::vector<shell::Monitor> monitors, std::shared_ptr<FakeKeyboardInput> keys)
      : VirtualDesktop(std::move(monitors)), keys_(std::move(keys)) {}
  std::shared_ptr<platform::RawKeyboardInput> keyboard_input() const override { return keys_; }

 private:
  std::shared_ptr<FakeKeyboardInput> keys_;
};

}  // namespace velmora::pet::testing
