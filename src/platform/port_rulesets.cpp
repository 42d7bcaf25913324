#include "platform/port_rulesets.hpp"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "platform/landlock.hpp"

namespace velmora::platform {
namespace {

std::vector<std::uint16_t> ascending(std::vector<std::uint16_t> ports) {
  std::ranges::sort(ports);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace

PortRulesets::~PortRulesets() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  if (thread_.joinable()) thread_.join();
}

UniqueFd PortRulesets::share(std::vector<std::uint16_t> refused) {
  refused = ascending(std::move(refused));
  UniqueFd shared;
  UniqueFd stale;  // closed after the lock: the kernel frees its rules then
  {
    const std::lock_guard lock(mutex_);
    if (failed_) return shared;
    asked_ = true;
    if (ruleset_ && ruleset_ports_ == refused) {
      // A failed duplicate (no descriptor left) leaves the start to make its own.
      shared = UniqueFd(::fcntl(ruleset_.get(), F_DUPFD_CLOEXEC, 0));
      return shared;
    }
    stale = std::move(ruleset_);
    if (!thread_.joinable()) thread_ = std::thread([this] { make(); });
  }
  wanted_.notify_one();
  return shared;
}

void PortRulesets::make() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [this] { return stopping_ || (asked_ && !ruleset_ && !failed_); });
    if (stopping_) return;
    lock.unlock();
    auto ports = ascending(kept_.ports());
    LandlockRules rules;
    rules.refused_ports = ports;
    auto made = landlock_ruleset(rules);
    // A listener that opened or closed meanwhile makes it one for other
    // ports than the program holds: made again at once.
    const bool current = ascending(kept_.ports()) == ports;
    if (made && !current) (void)made->close();
    lock.lock();
    if (!made) {
      failed_ = true;  // the starts make their own, and say why where they cannot
    } else if (current) {
      ruleset_ = std::move(*made);
      ruleset_ports_ = std::move(ports);
    }
  }
}

}  // namespace velmora::platform
