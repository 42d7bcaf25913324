/*
 * Sets up the managed state and ends its two extension hosts, features first, passing over a slot
 * that holds none.
 */
#include "harness/harness_state.hpp"

#include "harness/extension_host.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness {

HarnessState::HarnessState(platform::ProcessTree& process_tree)
    : tree(process_tree), environment(platform::environment_pairs) {}
HarnessState::~HarnessState() = default;

namespace {

void kill_host(HostSlot& slot) {
  // This copy keeps the host alive once the lock is released, so kill() runs without blocking the
  // slot.
  std::shared_ptr<ExtensionHost> host;
  {
    std::lock_guard lock(slot.lock);
    host = slot.host;
  }
  if (host) host->kill();
}

}  // namespace

void kill_extension_hosts(HarnessState& harness) {
  kill_host(harness.features_host);
  kill_host(harness.capabilities_host);
}

}  // namespace velmora::harness
