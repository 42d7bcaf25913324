#pragma once
// An opener that records what it was asked to open instead of opening it.
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace velmora::files::testing {

class RecordingOpener final : public platform::Opener {
 public:
  core::Result<void> open(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace velmora::files::testing
