#include "library/legacy_store_commands.hpp"

#include <memory>
#include <utility>

#include "library/library_env.hpp"
#include "library/storage_mode.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/folder_repository.hpp"
#include "storage/legacy_folders.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::library {
namespace {

using commands::Arm;

const core::Json kLegacyStoreNull = nullptr;

// The library's folders as the legacy folder store mirrors them, through the
// repository of the current storage mode.
class LibraryFolderRepository final : public storage::FolderRepository {
 public:
  explicit LibraryFolderRepository(LibraryEnv env) : env_(std::move(env)) {}

  bool sqlite_library_active() override { return library::sqlite_library_active(env_); }

  core::Result<core::Json> list_folders(std::string_view library_id) override {
    auto folders = list_folders_via_repository(env_, std::string(library_id));
    if (!folders) return core::fail(std::move(folders.error()));
    return core::Json(std::move(*folders));
  }

  core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) override {
    const JsonList list = folders.is_array() ? JsonList(folders.begin(), folders.end()) : JsonList{};
    auto replaced = replace_folders_via_repository(env_, std::string(library_id), list);
    if (!replaced) return core::fail(std::move(replaced.error()));
    return {};
  }

 private:
  LibraryEnv env_;
};

std::unique_ptr<storage::FolderRepository> folder_repository(const commands::Arm& arm) {
  return std::make_unique<LibraryFolderRepository>(library_env(arm.app()));
}

}  // namespace

core::Result<void> bind_legacy_store_commands(commands::CommandRegistry& registry) {
  if (auto bound = registry.bind("load_items",
                                 [](commands::Arm& arm) { return storage::load_items(shell::resolve_app_data_dir(arm.app())); });
      !bound) {
    return bound;
  }
  if (auto bound = registry.bind("load_folders",
                                 [](commands::Arm& arm) {
                                   auto repository = folder_repository(arm);
                                   return storage::load_folders(shell::resolve_app_data_dir(arm.app()),
                                                                repository.get(), arm.app().clock());
                                 });
      !bound) {
    return bound;
  }
  if (auto bound = registry.bind("save_folders",
                                 [](commands::Arm& arm) -> core::Result<core::Json> {
                                   auto folders = arm.arg<core::Json>("folders");
                                   if (!folders) return core::fail(std::move(folders.error()));
                                   auto allow_empty = arm.optional_arg<bool>("allowEmpty");
                                   if (!allow_empty) return core::fail(std::move(allow_empty.error()));
                                   auto repository = folder_repository(arm);
                                   auto saved = storage::save_folders(shell::resolve_app_data_dir(arm.app()), *folders,
                                                                      allow_empty->value_or(false), repository.get(),
                                                                      arm.app().clock());
                                   if (!saved) return core::fail(std::move(saved.error()));
                                   return kLegacyStoreNull;
                                 });
      !bound) {
    return bound;
  }
  return registry.bind("save_items", [](commands::Arm& arm) -> core::Result<core::Json> {
    auto items = arm.arg<core::Json>("items");
    if (!items) return core::fail(std::move(items.error()));
    auto saved = storage::save_items(shell::resolve_app_data_dir(arm.app()), std::move(*items),
                                     arm.app().clock());
    if (!saved) return core::fail(std::move(saved.error()));
    return kLegacyStoreNull;
  });
}

}  // namespace velmora::library
