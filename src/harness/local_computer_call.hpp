#pragma once
// A native call of the local computer tool from desktop_harness_local_tool:
// registered for cancellation under its request id for as long as it runs,
// its stop flag read at the tool's checkpoints. Blocking.
#include <string>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::agent {
struct AgentRuntimeState;
}

namespace velmora::harness {

struct HarnessState;

core::Result<core::Json> run_local_computer_call(HarnessState& state, agent::AgentRuntimeState& agent,
                                                 const std::string& request_id, const core::Json& args,
                                                 core::Random& random);

}  // namespace velmora::harness
