/*
 * Gives the storage layer a folder repository that forwards each call to whichever asset store is
 * current. It keeps only the environment, and each listing or replacement opens the store anew, so
 * a change of mode counts from the next call.
 */
#include "library/storage_folder_link.hpp"

#include "library/library_env.hpp"
#include "library/storage_mode.hpp"

namespace velmora::library {

namespace {

class LibraryFolderRepository final : public storage::FolderRepository {
 public:
  explicit LibraryFolderRepository(LibraryEnv env) : env_(std::move(env)) {}

  // The library:: qualifier is needed: without it the name would find this member, which takes no
  // argument.
  bool sqlite_library_active() override { return library::sqlite_library_active(env_); }

  core::Result<core::Json> list_folders(std::string_view library_id) override {
    auto folders = list_folders_via_repository(env_, std::string(library_id));
    if (!folders) return core::fail(std::move(folders.error()));
    return core::Json(std::move(*folders));
  }

  core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) override {
    // Anything but an array becomes an empty list, which is still passed on as the replacement.
    const JsonList list = folders.is_array() ? JsonList(folders.begin(), folders.end()) : JsonList{};
    auto replaced = replace_folders_via_repository(env_, std::string(library_id), list);
    if (!replaced) return core::fail(std::move(replaced.error()));
    return {};
  }

 private:
  LibraryEnv env_;
};

}  // namespace

std::unique_ptr<storage::FolderRepository> open_storage_folder_repository(const shell::AppHandle& app) {
  return std::make_unique<LibraryFolderRepository>(library_env(app));
}

}  // namespace velmora::library
