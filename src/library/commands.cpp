/*
 * Connects the asset and migration command ids to their handlers, all on the library's store.
 * Asset commands go to repository methods through an adapter, while migration commands go to small
 * wrappers that build the library environment from the app handle. Both groups are bound from
 * lists, and the first failure in a list is what the caller gets back.
 */
#include "library/commands.hpp"

#include "commands/bind.hpp"
#include "library/asset_repository_command.hpp"
#include "library/migration/library_migration.hpp"
#include "library/uploads_store.hpp"

namespace velmora::library {

namespace {

using commands::bind_on_store;
using commands::CommandId;
using Repository = AssetRepository;

// The strings after a handler name its arguments in the order of the method's parameters, as with
// "id" and "patch" for update_asset. Changing a method's parameters therefore means changing its
// entry here too.
core::Result<void> bind_asset_commands(commands::CommandRegistry& registry) {
  // The braced list is evaluated in full, from left to right, before the loop body first runs.
  // Each binding is therefore attempted even when an earlier one failed, and the loop only looks
  // for a failure afterwards.
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::list_assets>(registry, kLibraryStore,
                                                 asset_repository_command(&Repository::list_assets), "options"),
           bind_on_store<CommandId::get_asset_by_id>(registry, kLibraryStore,
                                                     asset_repository_command(&Repository::get_asset_by_id), "id"),
           bind_on_store<CommandId::get_asset_count>(registry, kLibraryStore,
                                                     asset_repository_command(&Repository::get_asset_count), "options"),
           bind_on_store<CommandId::upsert_assets>(registry, kLibraryStore,
                                                   asset_repository_command(&Repository::upsert_assets), "assets"),
           bind_on_store<CommandId::update_asset>(registry, kLibraryStore,
                                                  asset_repository_command(&Repository::update_asset), "id", "patch"),
           bind_on_store<CommandId::update_assets_batch>(
               registry, kLibraryStore, asset_repository_command(&Repository::update_assets_batch), "updates"),
           bind_on_store<CommandId::delete_asset>(registry, kLibraryStore,
                                                  asset_repository_command(&Repository::delete_asset), "id"),
           bind_on_store<CommandId::delete_assets_batch>(
               registry, kLibraryStore, asset_repository_command(&Repository::delete_assets_batch), "ids"),
           bind_on_store<CommandId::move_assets_from_folders>(
               registry, kLibraryStore, asset_repository_command(&Repository::move_assets_from_folders),
               "sourceFolderIds", "destinationFolderId"),
           bind_on_store<CommandId::get_assets_by_ids>(registry, kLibraryStore,
                                                       asset_repository_command(&Repository::get_assets_by_ids), "ids"),
           bind_on_store<CommandId::get_assets_in_viewport>(
               registry, kLibraryStore, asset_repository_command(&Repository::get_assets_in_viewport), "options"),
           bind_on_store<CommandId::list_folders>(registry, kLibraryStore,
                                                  asset_repository_command(&Repository::list_folders), "libraryId"),
           bind_on_store<CommandId::replace_folders>(
               registry, kLibraryStore, asset_repository_command(&Repository::replace_folders), "libraryId", "folders"),
           bind_on_store<CommandId::move_folders>(registry, kLibraryStore,
                                                  asset_repository_command(&Repository::move_folders), "options"),
           bind_on_store<CommandId::list_tags>(registry, kLibraryStore,
                                               asset_repository_command(&Repository::list_tags), "libraryId"),
           bind_on_store<CommandId::get_folder_asset_counts>(
               registry, kLibraryStore, asset_repository_command(&Repository::get_folder_asset_counts), "libraryId"),
           bind_on_store<CommandId::get_tag_asset_counts>(
               registry, kLibraryStore, asset_repository_command(&Repository::get_tag_asset_counts), "libraryId"),
           bind_on_store<CommandId::get_inspiration_analysis_counts>(
               registry, kLibraryStore, asset_repository_command(&Repository::get_inspiration_analysis_counts),
               "libraryId"),
           bind_on_store<CommandId::get_asset_thumbnails>(
               registry, kLibraryStore, asset_repository_command(&Repository::get_asset_thumbnails), "assetId"),
       }) {
    // Reports the first failure in list order; later failures in the same list are not reported.
    // The list lives until the loop ends, so the result is copied out before it goes.
    if (!bound) return bound;
  }
  return {};
}

// The commands' work with this application's library. The two migrations
// are long file and database work, and the storage mode they and the
// rollback change is what every other library call reads: they run on the
// library's strand with the rest, so that no caller waits for them but the
// library's own later calls.
core::Result<MigrationStatus> ensure_sqlite_asset_library(const shell::AppHandle& app) {
  // The one wrapper of the four that also passes the uploads store, next to the environment the
  // others use alone. Both are built anew from the app handle on each call.
  return migration::ensure_sqlite_asset_library(library_env(app), uploads_data_url_store(app));
}
core::Result<MigrationStatus> migrate_json_to_sqlite(const shell::AppHandle& app) {
  return migration::migrate_json_to_sqlite(library_env(app));
}
// Even this status query is bound on the library's store, so it takes its turn behind a migration
// that is already running there.
core::Result<MigrationStatus> get_migration_status(const shell::AppHandle& app) {
  return migration::get_migration_status(library_env(app));
}
// Library calls queued behind this one find the storage mode it leaves, because they share its
// strand.
core::Result<MigrationStatus> rollback_to_json_mode(const shell::AppHandle& app) {
  return migration::rollback_to_json_mode(library_env(app));
}

// These handlers take nothing but the app handle, so no argument names follow them. A new
// migration command needs a wrapper above and an entry in this list.
core::Result<void> bind_migration_commands(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::ensure_sqlite_asset_library>(registry, kLibraryStore, ensure_sqlite_asset_library),
           bind_on_store<CommandId::migrate_json_to_sqlite>(registry, kLibraryStore, migrate_json_to_sqlite),
           bind_on_store<CommandId::get_migration_status>(registry, kLibraryStore, get_migration_status),
           bind_on_store<CommandId::rollback_to_json_mode>(registry, kLibraryStore, rollback_to_json_mode),
       }) {
    // As with the asset commands, the whole list has been attempted by the time a failure is
    // returned here.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace

// The migration commands are bound only once the asset commands have all succeeded. Nothing is
// unbound after a failure, so the registry may then hold part of the commands, and the caller has
// to treat an error as an incomplete registration.
core::Result<void> bind_library_commands(commands::CommandRegistry& registry) {
  if (auto bound = bind_asset_commands(registry); !bound) return bound;
  return bind_migration_commands(registry);
}

}  // namespace velmora::library
