#pragma once
// What desktop_harness_capability draws from the application for one call:
// the signed-in wallet account, the native GitHub and page reads, the user's
// confirmation and the plug-in surface.
#include <string>

#include "core/result.hpp"
#include "harness/operation_dispatch.hpp"
#include "platform/may_wait.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::harness {

// `may_wait`: the command's leave to wait, which the confirmation needs.
DispatchServices dispatch_services(const shell::AppHandle& app, platform::MayWait may_wait);

}  // namespace velmora::harness
