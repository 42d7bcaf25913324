#pragma once
// Lends the harness bridge the look-up of a conversation's attachment (the
// bridge sits below this subsystem and cannot call it directly).
#include "harness/harness_hooks.hpp"

namespace velmora::attachments {

void lend_attachments_to_harness(harness::HarnessHooks& hooks);

}  // namespace velmora::attachments
