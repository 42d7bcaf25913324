#include "platform/port_ruleset_spare.hpp"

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

PortRulesetSpare::~PortRulesetSpare() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  if (thread_.joinable()) thread_.join();
}

UniqueFd PortRulesetSpare::take(std::vector<std::uint16_t> refused) {
  refused = ascending(std::move(refused));
  UniqueFd taken;
  UniqueFd stale;  // closed after the lock: the kernel frees its rules then
  {
    const std::lock_guard lock(mutex_);
    if (failed_) return taken;
    asked_ = true;
    if (spare_ && spare_ports_ == refused) {
      taken = std::move(spare_);
    } else {
      stale = std::move(spare_);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { make(); });
  }
  wanted_.notify_one();
  return taken;
}

void PortRulesetSpare::make() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [this] { return stopping_ || (asked_ && !spare_ && !failed_); });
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
      spare_ = std::move(*made);
      spare_ports_ = std::move(ports);
    }
  }
}

}  // namespace velmora::platform
