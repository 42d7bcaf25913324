/*
 * Connects the load and save commands for legacy items and folders to the stores in storage.
 * Handlers take the data directory and the other inputs afresh from the AppHandle, so nothing is
 * kept between commands. The folder handlers also build a short-lived repository, through which
 * the store reaches the library's own folders; the item handlers pass none.
 */
#include "library/legacy_store_commands.hpp"

#include <memory>
#include <utility>

#include "commands/bind.hpp"
#include "core/result.hpp"
#include "library/asset_repository_command.hpp"
#include "library/library_env.hpp"
#include "library/storage_mode.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/folder_repository.hpp"
#include "storage/legacy_folders.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::library {
namespace {

// The library's folders as the legacy folder store mirrors them, through the
// repository of the current storage mode.
class LibraryFolderRepository final : public storage::FolderRepository {
 public:
  explicit LibraryFolderRepository(LibraryEnv env) : env_(std::move(env)) {}

  // The call is qualified because this member hides the free function of the same name.
  bool sqlite_library_active() override { return library::sqlite_library_active(env_); }

  core::Result<core::Json> list_folders(std::string_view library_id) override {
    auto folders = list_folders_via_repository(env_, std::string(library_id));
    VELMORA_TRY(folders);
    return core::Json(std::move(*folders));
  }

  core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) override {
    // A value that is not an array goes on as an empty list instead of failing here.
    const JsonList list = folders.is_array() ? JsonList(folders.begin(), folders.end()) : JsonList{};
    auto replaced = replace_folders_via_repository(env_, std::string(library_id), list);
    VELMORA_TRY(replaced);
    return {};
  }

 private:
  LibraryEnv env_;
};

std::unique_ptr<storage::FolderRepository> folder_repository(const shell::AppHandle& app) {
  return std::make_unique<LibraryFolderRepository>(library_env(app));
}

core::Result<core::Json> load_items(const shell::AppHandle& app) {
  return storage::load_items(shell::resolve_app_data_dir(app), app.process_tree().kept());
}

core::Result<core::Json> load_folders(const shell::AppHandle& app) {
  // The store gets a bare pointer, so this local must own the repository until the call returns.
  auto repository = folder_repository(app);
  return storage::load_folders(shell::resolve_app_data_dir(app), app.process_tree().kept(), repository.get(),
                               app.clock());
}

// An absent `allow_empty` counts as false, so a caller has to ask for an empty list explicitly.
core::Result<void> save_folders(const shell::AppHandle& app, const core::Json& folders, std::optional<bool> allow_empty) {
  auto repository = folder_repository(app);
  return storage::save_folders(shell::resolve_app_data_dir(app), app.process_tree().kept(), folders,
                               allow_empty.value_or(false), repository.get(), app.clock());
}

core::Result<void> save_items(const shell::AppHandle& app, core::Json items) {
  return storage::save_items(shell::resolve_app_data_dir(app), std::move(items), app.clock());
}

}  // namespace

core::Result<void> bind_legacy_store_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::bind_on_store;
  using commands::CommandId;
  // The braced list is built in full before the loop starts: all the binds have run by the time
  // the first result is looked at, and a failure does not stop those after it. The first failure
  // in list order is returned.
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::load_items>(registry, kLibraryStore, load_items),
           bind_on_store<CommandId::load_folders>(registry, kLibraryStore, load_folders),
           bind_on_store<CommandId::save_folders>(registry, kLibraryStore, save_folders, "folders", "allowEmpty"),
           bind_on_store<CommandId::save_items>(registry, kLibraryStore, save_items, "items"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::library
