#pragma once
// Application-wide state of the agent runtime. Start-up registers it empty;
// the agent runtime keeps its request registries here as they are built.
#include "core/poisoned_mutex.hpp"

namespace velmora::agent {

struct AgentRuntimeState {
  // Serialises every read and rewrite of the harness project bindings and
  // permissions files.
  core::PoisonableMutex harness_binding_lock;
};

}  // namespace velmora::agent
