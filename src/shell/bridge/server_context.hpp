#pragma once
// What every connection of one running bridge shares.
#include <functional>
#include <memory>

#include "shell/bridge/body_budget.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/bridge_options.hpp"
#include "shell/bridge/connection_registry.hpp"
#include "shell/bridge/request_guard.hpp"
#include "shell/bridge/spare_memory.hpp"

namespace velmora::shell::bridge {

struct ServerContext {
  BridgeHost& host;
  BridgeOptions options;
  RequestGuard guard;
  // Shared with the sinks handed to the host, which may outlive the bridge.
  std::shared_ptr<ConnectionRegistry> registry;
  // The memory of all calls in flight (BridgeOptions::max_call_memory_bytes).
  std::shared_ptr<BodyBudget> budget;
  // Called on an io thread whenever an HTTP connection has ended, its
  // memory given back: the listener, if it found no memory to go on
  // accepting, goes on now.
  std::function<void()> connection_ended;
  // Given back when a step finds no memory (spare_memory.hpp).
  std::shared_ptr<SpareMemory> spare_memory;
};

}  // namespace velmora::shell::bridge
