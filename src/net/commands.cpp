#include "net/commands.hpp"

namespace velmora::net {

core::Result<void> bind_network_commands(app::CommandRegistry& /*registry*/) { return {}; }

}  // namespace velmora::net
