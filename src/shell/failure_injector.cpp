#include "shell/failure_injector.hpp"

namespace velmora::shell {

void FailureInjector::fail(std::string operation, std::string text, std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  failures_.emplace(std::move(operation), Failure{std::move(text), std::move(label)});
}

void FailureInjector::clear(std::string_view operation) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = failures_.equal_range(operation);
  failures_.erase(first, last);
}

void FailureInjector::clear_all() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

core::Result<void> FailureInjector::check(std::string_view operation, std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto [first, last] = failures_.equal_range(operation);
  for (auto it = first; it != last; ++it) {
    if (!it->second.label || *it->second.label == label) return core::fail(it->second.text);
  }
  return {};
}

}  // namespace velmora::shell
