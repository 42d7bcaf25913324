/*
 * Runs one local computer tool call under a request registration, whose tracker supplies the stop
 * flag that the tool polls while it works.
 */
#include "harness/local_computer_call.hpp"

#include "harness/harness_state.hpp"
#include "harness/local_computer/local_computer_tool.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/request_registration.hpp"
#include "platform/process_tree.hpp"

namespace velmora::harness {

core::Result<core::Json> run_local_computer_call(HarnessState& state, agent::AgentRuntimeState& agent,
                                                 const std::string& request_id, const core::Json& args,
                                                 core::Random& random) {
  // Kept as a named local so that it outlives the call below, whose lambda refers to its tracker;
  // a failed registration returns before the tool starts.
  auto registration = RequestRegistration::enter(agent, request_id, "无法开始本地工具", "该工具正在执行");
  VELMORA_TRY(registration);
  const auto& tracker = registration->tracker();
  return local_computer::local_computer_tool(
      args, [&tracker] { return tracker.stopped(); }, state.tree.kept(), random, state.local_computer);
}

}  // namespace velmora::harness
