#pragma once
// The harness bridge's managed state: registered empty at start-up and kept
// for the application's life. The agent runtime's state keeps the binding
// lock; everything only the harness needs lives here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/poisoned_mutex.hpp"
#include "harness/harness_hooks.hpp"
#include "harness/app_access.hpp"
#include "harness/harness_limits.hpp"
#include "harness/local_computer/local_computer_tool.hpp"
#include "harness/node_command.hpp"
#include "harness/plugin_approvals.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::harness {

class ExtensionHost;

// One kind of extension host: at most one running host, and the lock held
// while it is examined, started and written to. Requests that wait for an
// answer share the host, so a replaced host lives until they are done.
struct HostSlot {
  std::mutex lock;
  std::shared_ptr<ExtensionHost> host;
  // The folders beyond its own that the running host may change (the
  // projects its requests named): a host is started anew with one more
  // when a request names a folder outside them.
  std::vector<std::filesystem::path> granted;
};

struct HarnessState {
  explicit HarnessState(platform::ProcessTree& process_tree);
  ~HarnessState();
  HarnessState(const HarnessState&) = delete;
  HarnessState& operator=(const HarnessState&) = delete;

  // The application's tree: every harness process is started on it, and
  // what it keeps from children is what a tool's refusals are told of.
  platform::ProcessTree& tree;

  HarnessLimits limits;
  // The environment harness processes start from (the application's own).
  std::function<Environment()> environment;

  PluginApprovalList approvals;
  // Where the local computer tool reads the mounted disks; tests point it
  // at a table of their own.
  local_computer::LocalComputerOptions local_computer;
  HarnessHooks hooks;
  AppAccessTables app_access;

  HostSlot features_host;
  HostSlot capabilities_host;
  std::atomic<std::uint64_t> next_host_request_id{1};
};

// Ends both extension hosts (the application's exit): each host's reader
// sees the end, and every request waiting on it answers.
void kill_extension_hosts(HarnessState& harness);

}  // namespace velmora::harness
