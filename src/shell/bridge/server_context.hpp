#pragma once
// What every connection of one running bridge shares.
#include <memory>

#include "shell/bridge/body_budget.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/bridge_options.hpp"
#include "shell/bridge/connection_registry.hpp"
#include "shell/bridge/request_guard.hpp"

namespace velmora::shell::bridge {

struct ServerContext {
  BridgeHost& host;
  BridgeOptions options;
  RequestGuard guard;
  // Shared with the sinks handed to the host, which may outlive the bridge.
  std::shared_ptr<ConnectionRegistry> registry;
  // The memory of all calls in flight (BridgeOptions::max_call_memory_bytes).
  std::shared_ptr<BodyBudget> budget;
};

}  // namespace velmora::shell::bridge
