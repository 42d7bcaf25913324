#include "harness/harness_state.hpp"

#include "harness/extension_host.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness {

HarnessState::HarnessState() : environment(platform::environment_pairs) {}
HarnessState::~HarnessState() = default;

}  // namespace velmora::harness
