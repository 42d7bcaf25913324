#include "library/commands.hpp"

namespace velmora::library {

core::Result<void> bind_library_commands(app::CommandRegistry& /*registry*/) { return {}; }

}  // namespace velmora::library
