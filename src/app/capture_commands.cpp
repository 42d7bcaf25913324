#include "app/capture_commands.hpp"

namespace velmora::app {

core::Result<void> bind_capture_commands(CommandRegistry& /*registry*/) { return {}; }

}  // namespace velmora::app
