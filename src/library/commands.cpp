#include "library/commands.hpp"

#include <exception>
#include <functional>

#include "core/json/record.hpp"
#include "library/asset_records.hpp"
#include "library/library_env.hpp"
#include "library/migration/library_migration.hpp"
#include "library/storage_mode.hpp"
#include "library/uploads_store.hpp"
#include "shell/runtime.hpp"

namespace velmora::library {

namespace {

using commands::Arm;
using core::Json;

Json to_json(JsonList list) { return Json(std::move(list)); }
Json to_json(std::optional<Json> value) { return value ? std::move(*value) : Json(nullptr); }
Json to_json(std::int64_t value) { return Json(value); }
Json to_json(std::uint64_t value) { return Json(value); }
Json to_json(bool value) { return Json(value); }
Json to_json(const InspirationAnalysisCounts& counts) { return core::encode_json(counts); }
Json to_json(const MigrationStatus& status) { return core::encode_json(status); }

template <class T>
core::Result<Json> answer(core::Result<T> result) {
  if (!result) return core::fail(std::move(result.error()));
  return to_json(std::move(*result));
}

// Opens the repository of the current storage mode for this one call, runs
// one operation on it and drops it.
template <class Operation>
core::Result<Json> with_repository(const Arm& arm, Operation operation) {
  auto repository = open_asset_repository(library_env(arm.app()));
  if (!repository) return core::fail(std::move(repository.error()));
  return answer(operation(**repository));
}

// The long migration work runs on the blocking pool; the task waits for it.
core::Result<Json> on_blocking_pool(const Arm& arm,
                                    std::function<core::Result<MigrationStatus>(const LibraryEnv&)> work) {
  LibraryEnv env = library_env(arm.app());
  auto job = arm.app().runtime().spawn_blocking([env = std::move(env), work = std::move(work)] { return work(env); });
  try {
    return answer(job.get());
  } catch (const std::exception& error) {
    return core::fail(std::string("blocking task failed: ") + error.what());
  } catch (...) {
    return core::fail("blocking task failed");
  }
}

core::Result<void> bind_asset_commands(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> handlers[] = {
      {"list_assets",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<AssetListOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.list_assets(*options); });
       }},
      {"get_asset_by_id",
       [](Arm& arm) -> core::Result<Json> {
         auto id = arm.arg<std::string>("id");
         if (!id) return core::fail(std::move(id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_asset_by_id(*id); });
       }},
      {"get_asset_count",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<AssetListOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_asset_count(*options); });
       }},
      {"upsert_assets",
       [](Arm& arm) -> core::Result<Json> {
         auto assets = arm.arg<JsonList>("assets");
         if (!assets) return core::fail(std::move(assets.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.upsert_assets(*assets); });
       }},
      {"update_asset",
       [](Arm& arm) -> core::Result<Json> {
         auto id = arm.arg<std::string>("id");
         if (!id) return core::fail(std::move(id.error()));
         auto patch = arm.arg<AssetUpdatePatch>("patch");
         if (!patch) return core::fail(std::move(patch.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.update_asset(*id, *patch); });
       }},
      {"update_assets_batch",
       [](Arm& arm) -> core::Result<Json> {
         auto updates = arm.arg<std::vector<AssetBatchUpdate>>("updates");
         if (!updates) return core::fail(std::move(updates.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.update_assets_batch(*updates); });
       }},
      {"delete_asset",
       [](Arm& arm) -> core::Result<Json> {
         auto id = arm.arg<std::string>("id");
         if (!id) return core::fail(std::move(id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.delete_asset(*id); });
       }},
      {"delete_assets_batch",
       [](Arm& arm) -> core::Result<Json> {
         auto ids = arm.arg<std::vector<std::string>>("ids");
         if (!ids) return core::fail(std::move(ids.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.delete_assets_batch(*ids); });
       }},
      {"move_assets_from_folders",
       [](Arm& arm) -> core::Result<Json> {
         auto sources = arm.arg<std::vector<std::string>>("sourceFolderIds");
         if (!sources) return core::fail(std::move(sources.error()));
         auto destination = arm.optional_arg<std::string>("destinationFolderId");
         if (!destination) return core::fail(std::move(destination.error()));
         return with_repository(
             arm, [&](AssetRepository& repo) { return repo.move_assets_from_folders(*sources, *destination); });
       }},
      {"get_assets_by_ids",
       [](Arm& arm) -> core::Result<Json> {
         auto ids = arm.arg<std::vector<std::string>>("ids");
         if (!ids) return core::fail(std::move(ids.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_assets_by_ids(*ids); });
       }},
      {"get_assets_in_viewport",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<ViewportOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_assets_in_viewport(*options); });
       }},
      {"list_folders",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         return answer(list_folders_via_repository(library_env(arm.app()), *library_id));
       }},
      {"replace_folders",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         auto folders = arm.arg<JsonList>("folders");
         if (!folders) return core::fail(std::move(folders.error()));
         return answer(replace_folders_via_repository(library_env(arm.app()), *library_id, *folders));
       }},
      {"move_folders",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<MoveFoldersOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.move_folders(*options); });
       }},
      {"list_tags",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.list_tags(*library_id); });
       }},
      {"get_folder_asset_counts",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_folder_asset_counts(*library_id); });
       }},
      {"get_tag_asset_counts",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_tag_asset_counts(*library_id); });
       }},
      {"get_inspiration_analysis_counts",
       [](Arm& arm) -> core::Result<Json> {
         auto library_id = arm.optional_arg<std::string>("libraryId");
         if (!library_id) return core::fail(std::move(library_id.error()));
         return with_repository(
             arm, [&](AssetRepository& repo) { return repo.get_inspiration_analysis_counts(*library_id); });
       }},
      {"get_asset_thumbnails",
       [](Arm& arm) -> core::Result<Json> {
         auto asset_id = arm.arg<std::string>("assetId");
         if (!asset_id) return core::fail(std::move(asset_id.error()));
         return with_repository(arm, [&](AssetRepository& repo) { return repo.get_asset_thumbnails(*asset_id); });
       }},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
  }
  return {};
}

core::Result<void> bind_migration_commands(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> handlers[] = {
      {"ensure_sqlite_asset_library",
       [](Arm& arm) -> core::Result<Json> {
         return on_blocking_pool(arm, [store = uploads_data_url_store(arm.app())](const LibraryEnv& env) {
           return migration::ensure_sqlite_asset_library(env, store);
         });
       }},
      {"migrate_json_to_sqlite",
       [](Arm& arm) -> core::Result<Json> { return on_blocking_pool(arm, migration::migrate_json_to_sqlite); }},
      {"get_migration_status",
       [](Arm& arm) -> core::Result<Json> { return answer(migration::get_migration_status(library_env(arm.app()))); }},
      {"rollback_to_json_mode",
       [](Arm& arm) -> core::Result<Json> { return answer(migration::rollback_to_json_mode(library_env(arm.app()))); }},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
  }
  return {};
}

}  // namespace

core::Result<void> bind_library_commands(commands::CommandRegistry& registry) {
  if (auto bound = bind_asset_commands(registry); !bound) return bound;
  return bind_migration_commands(registry);
}

}  // namespace velmora::library
