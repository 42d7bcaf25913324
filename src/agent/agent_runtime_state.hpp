#pragma once
// Application-wide state of the agent runtime. Start-up registers it empty;
// the agent runtime keeps its request registries here as they are built.
namespace velmora::agent {

struct AgentRuntimeState {};

}  // namespace velmora::agent
