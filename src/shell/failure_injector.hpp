#pragma once
// Makes named operations fail on demand, so tests can walk the error paths of
// code that uses windows, events and other shell facilities. Safe from any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {

class FailureInjector {
 public:
  // From now on `operation` fails with `text`; for one window label only when
  // `label` is given. Stays until cleared.
  void fail(std::string operation, std::string text, std::optional<std::string> label = std::nullopt);
  void clear(std::string_view operation);
  void clear_all();

  // The injected failure for `operation` on `label`, if any.
  core::Result<void> check(std::string_view operation, std::string_view label = {}) const;

 private:
  struct Failure {
    std::string text;
    std::optional<std::string> label;
  };
  mutable std::mutex mutex_;
  std::multimap<std::string, Failure, std::less<>> failures_;
};

}  // namespace velmora::shell
