#pragma once
// An opener that records what it was asked to open instead of opening it;
// told to, it fails with a given text (after recording).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace velmora::test {

class RecordingOpener final : public platform::Opener {
 public:
  // Waiting or not, a target is recorded the same.
  core::Result<void> open(platform::MayWait, const std::string& target) override { return start(target); }
  core::Result<void> start(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    if (failure_) return core::fail(*failure_);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace velmora::test
