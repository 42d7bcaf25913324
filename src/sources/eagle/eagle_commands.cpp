/*
 * Connects the Eagle command ids to the functions that do the work, adding no logic of its own.
 * The probes, the API read and the opening and paging of an offline library go through
 * bind_blocking, finishing an offline library through plain bind, and the import commands through
 * bind_on_store with the library store. Handlers take the clock, the process tree or the library
 * environment from the app handle at call time, so nothing is captured at registration.
 */
#include "sources/eagle/eagle_commands.hpp"

#include "commands/bind.hpp"
#include "library/asset_repository_command.hpp"
#include "library/library_env.hpp"
#include "platform/process_tree.hpp"
#include "sources/eagle/eagle_local.hpp"
#include "sources/eagle/import_bookkeeping.hpp"
#include "sources/eagle/offline_library.hpp"

namespace velmora::sources::eagle {
namespace {

using commands::bind;
using commands::bind_on_store;
using commands::bind_blocking;
using commands::CommandId;

// An import command on the app's data folder, clock and events.
template <auto Operation, class Request>
auto on_library(const shell::AppHandle& app, const Request& request) {
  // Operation is a template value, so each instantiation is a separate plain function taking the
  // app handle and the request. The environment is built anew for each call.
  return Operation(library::library_env(app), request);
}

}  // namespace

core::Result<void> bind_eagle_commands(commands::CommandRegistry& registry) {
  // The braced list is built in full before the loop body first runs. A failed registration
  // therefore does not keep the later ones from being attempted; the loop only picks which error
  // to report.
  for (const core::Result<void>&bound : {
           // The lambda is what lets the default port and time limit apply, since a pointer to the
           // function would not carry its default arguments.
           bind_blocking<CommandId::eagle_probe_port>(registry, [] { return eagle_probe_port(); }),
           bind_blocking<CommandId::eagle_probe_process>(
               registry, [](const shell::AppHandle&app) { return eagle_probe_process(app.process_tree().kept()); }),
           bind_blocking<CommandId::eagle_api_get>(
               registry, [](const std::string&url) { return eagle_api_get(url); }, "url"),
           bind_blocking<CommandId::eagle_start_offline_library>(
               registry,
               [](const shell::AppHandle&app, const commands::PathArg&path) {
                 return start_offline_library(path.str(), app.clock(), app.process_tree().kept());
               },
               "path"),
           bind_blocking<CommandId::eagle_read_offline_page>(
               registry,
               [](const shell::AppHandle&app, const std::string&session_id, const std::optional<std::uint64_t>&limit) {
                 return read_offline_page(session_id, limit, app.process_tree().kept());
               },
               "sessionId", "limit"),
           bind<CommandId::eagle_finish_offline_library>(
               registry, [](const std::string&session_id) { return finish_offline_library(session_id); }, "sessionId"),
           bind_on_store<CommandId::start_eagle_import>(
               registry, library::kLibraryStore, on_library<start_eagle_import, EagleImportStartRequest>, "request"),
           bind_on_store<CommandId::import_eagle_assets_batch>(
               registry, library::kLibraryStore, on_library<import_eagle_assets_batch, EagleImportBatchRequest>,
               "request"),
           bind_on_store<CommandId::find_eagle_duplicates>(
               registry, library::kLibraryStore, on_library<find_eagle_duplicates, std::vector<EagleSourceIdentity>>,
               "identities"),
           bind_on_store<CommandId::finish_eagle_import>(
               registry, library::kLibraryStore, on_library<finish_eagle_import, EagleImportFinishRequest>, "request"),
       }) {
    // The earliest failure in list order is returned, and later ones are not reported.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::sources::eagle
