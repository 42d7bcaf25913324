/*
 * Reports success without touching the registry it is handed.
 */
#include "storage/commands.hpp"

namespace velmora::storage {

core::Result<void> bind_storage_commands(app::CommandRegistry& /*registry*/) { return {}; }

}  // namespace velmora::storage
