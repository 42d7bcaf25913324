#pragma once
// The stop signal of one request id. Raising it (the agent runtime's cancel
// command does, by request id) makes the signal's file descriptor readable,
// so every wait on a harness process can watch it beside the process's output
// and give it precedence.
#include "agent/agent_runtime_state.hpp"

namespace velmora::harness {

class LocalOperationTracker final : public agent::RequestStop {};

}  // namespace velmora::harness
