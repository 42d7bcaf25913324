/*
 * Reports success and leaves the registry it is handed untouched.
 */
#include "app/window_commands.hpp"

namespace velmora::app {

core::Result<void> bind_window_commands(CommandRegistry& /*registry*/) { return {}; }

}  // namespace velmora::app
