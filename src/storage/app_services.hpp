#pragma once
// The links to the subsystems that storage serves but may not depend on (the
// asset library's folder store, the network's downloader).
#include "storage/storage_links.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::storage {

// The registered StorageLinks state, or links to nothing.
const StorageLinks& storage_links(const shell::AppHandle& app);

}  // namespace velmora::storage
