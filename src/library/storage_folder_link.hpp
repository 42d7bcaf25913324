#pragma once
// The asset library's side of storage::StorageLinks: the legacy folder
// commands of src/storage mirror every folder list they load or save into
// the library through this repository. Start-up registers it:
//   StorageLinks{.open_folder_repository = library::open_storage_folder_repository, ...}
#include <memory>

#include "storage/storage_links.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::library {

std::unique_ptr<storage::FolderRepository> open_storage_folder_repository(const shell::AppHandle& app);

}  // namespace velmora::library
