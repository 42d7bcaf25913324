// The commands on the nodes of a canvas, all on the library's strand, so a
// list sees every node write that came before it. Patches and full
// synchronisations are written on the blocking pool in their queue's turn,
// and answer when written.
#include "canvas/background_jobs.hpp"
#include "canvas/canvas_store_state.hpp"
#include "canvas/command_support.hpp"
#include "commands/bind.hpp"
#include "library/asset_repository_command.hpp"

namespace velmora::canvas {

namespace {

using NodeWrite = core::Result<std::uint64_t> (CanvasRepository::*)(const std::string&, const NodeItems&);

constexpr std::string_view kPatchLostPrefix = "画布节点后台增量保存失败：";
constexpr std::string_view kSyncLostPrefix = "画布节点后台同步失败：";

// patch_canvas_nodes or update_canvas_nodes: a ticket drawn now, the
// database opened and written when its turn comes.
auto queued_node_write(NodeWrite write, std::string_view lost_prefix) {
  return [write, lost_prefix](const shell::AppHandle& app, std::string canvas_id, NodeItems nodes) {
    return run_queued<std::uint64_t>(
        app, canvas_store_state(app).node_writes, lost_prefix,
        [write, env = library::library_env(app), canvas_id = std::move(canvas_id), nodes = std::move(nodes)] {
          return on_canvas_repository(env, write, canvas_id, nodes);
        });
  };
}

}  // namespace

core::Result<void> bind_canvas_node_commands(commands::CommandRegistry& registry) {
  using commands::bind_on_store;
  using commands::CommandId;
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::list_canvas_nodes>(
               registry, library::kLibraryStore, canvas_repository_command(&CanvasRepository::list_canvas_node_items),
               "canvasId"),
           bind_on_store<CommandId::get_canvas_nodes_in_viewport>(
               registry, library::kLibraryStore,
               canvas_repository_command(&CanvasRepository::query_canvas_nodes_in_viewport), "options"),
           // These two go through the asset repository, so that the legacy
           // JSON mode refuses node writes and still answers the diagnostic dump.
           bind_on_store<CommandId::upsert_canvas_nodes>(
               registry, library::kLibraryStore,
               library::asset_repository_command(&library::AssetRepository::upsert_canvas_nodes), "canvasId", "nodes"),
           bind_on_store<CommandId::debug_get_all_canvas_nodes>(
               registry, library::kLibraryStore,
               library::asset_repository_command(&library::AssetRepository::debug_get_all_canvas_nodes), "options"),
           bind_on_store<CommandId::patch_canvas_nodes>(
               registry, library::kLibraryStore,
               queued_node_write(&CanvasRepository::patch_canvas_node_items, kPatchLostPrefix), "canvasId", "nodes"),
           bind_on_store<CommandId::update_canvas_nodes>(
               registry, library::kLibraryStore,
               queued_node_write(&CanvasRepository::sync_canvas_node_items, kSyncLostPrefix), "canvasId", "nodes"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::canvas
