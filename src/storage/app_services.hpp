#pragma once
// What the storage code takes from the running application besides its
// directory: the clock, the system services (opener, dialogs, environment)
// and the links to the subsystems that storage serves but may not depend on
// (the asset library's folder store, the network's downloader).
#include <memory>

#include "core/clock.hpp"
#include "platform/system_services.hpp"
#include "storage/storage_links.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::storage {

// AppOptions::clock, or the system clock.
const core::Clock& app_clock(const shell::AppHandle& app);

// The registered platform::SystemServices state, or the process default.
platform::SystemServices& system_services(const shell::AppHandle& app);

// The registered StorageLinks state, or links to nothing.
const StorageLinks& storage_links(const shell::AppHandle& app);

}  // namespace velmora::storage
