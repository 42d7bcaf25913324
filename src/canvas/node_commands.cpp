// The commands on the nodes of a canvas. The list and the viewport query
// answer at once; patches and full synchronisations run on the blocking pool
// in the order their commands arrived, and answer when written.
#include "canvas/background_jobs.hpp"
#include "canvas/canvas_store_state.hpp"
#include "canvas/command_support.hpp"
#include "library/storage_mode.hpp"
#include "shell/runtime.hpp"

namespace velmora::canvas {

namespace {

using commands::Arm;
using core::Json;

constexpr std::string_view kPatchLostPrefix = "画布节点后台增量保存失败：";
constexpr std::string_view kSyncLostPrefix = "画布节点后台同步失败：";

enum class NodeWrite { Patch, FullSync };

// The write of patch_canvas_nodes or update_canvas_nodes: a ticket drawn
// now, the database opened and written when its turn comes.
commands::Handler queued_node_write(NodeWrite kind) {
  return [kind](Arm& arm) -> core::Result<Json> {
    auto canvas_id = arm.arg<std::string>("canvasId");
    if (!canvas_id) return core::fail(std::move(canvas_id.error()));
    auto nodes = arm.arg<NodeItems>("nodes");
    if (!nodes) return core::fail(std::move(nodes.error()));
    library::LibraryEnv env = library::library_env(arm.app());
    auto written = run_queued<std::uint64_t>(
        arm.app().runtime().blocking(), canvas_store_state(arm.app()).node_writes,
        kind == NodeWrite::Patch ? kPatchLostPrefix : kSyncLostPrefix,
        [kind, env = std::move(env), canvas_id = std::move(*canvas_id),
         nodes = std::move(*nodes)]() -> core::Result<std::uint64_t> {
          auto repository = SqliteCanvasRepository::open(env);
          if (!repository) return core::fail(std::move(repository.error()));
          return kind == NodeWrite::Patch ? repository->patch_canvas_node_items(canvas_id, nodes)
                                          : repository->sync_canvas_node_items(canvas_id, nodes);
        });
    return answer(std::move(written));
  };
}

// Runs one operation of the asset repository of the current storage mode.
template <class Operation>
core::Result<Json> with_asset_repository(const Arm& arm, Operation operation) {
  auto repository = library::open_asset_repository(library::library_env(arm.app()));
  if (!repository) return core::fail(std::move(repository.error()));
  return answer(operation(**repository));
}

}  // namespace

CommandList canvas_node_commands() {
  CommandList commands;
  commands.emplace_back("list_canvas_nodes", [](Arm& arm) -> core::Result<Json> {
    auto canvas_id = arm.arg<std::string>("canvasId");
    if (!canvas_id) return core::fail(std::move(canvas_id.error()));
    return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.list_canvas_node_items(*canvas_id); });
  });
  commands.emplace_back("get_canvas_nodes_in_viewport", [](Arm& arm) -> core::Result<Json> {
    auto options = arm.arg<library::ViewportOptions>("options");
    if (!options) return core::fail(std::move(options.error()));
    return with_canvas_repository(arm,
                                  [&](CanvasRepository& r) { return r.query_canvas_nodes_in_viewport(*options); });
  });
  // These two go through the asset repository, so that the legacy JSON mode
  // refuses node writes and still answers the diagnostic dump.
  commands.emplace_back("upsert_canvas_nodes", [](Arm& arm) -> core::Result<Json> {
    auto canvas_id = arm.arg<std::string>("canvasId");
    if (!canvas_id) return core::fail(std::move(canvas_id.error()));
    auto nodes = arm.arg<NodeItems>("nodes");
    if (!nodes) return core::fail(std::move(nodes.error()));
    return with_asset_repository(
        arm, [&](library::AssetRepository& r) { return r.upsert_canvas_nodes(*canvas_id, *nodes); });
  });
  commands.emplace_back("debug_get_all_canvas_nodes", [](Arm& arm) -> core::Result<Json> {
    auto options = arm.arg<library::DebugCanvasNodesOptions>("options");
    if (!options) return core::fail(std::move(options.error()));
    return with_asset_repository(arm,
                                 [&](library::AssetRepository& r) { return r.debug_get_all_canvas_nodes(*options); });
  });
  commands.emplace_back("patch_canvas_nodes", queued_node_write(NodeWrite::Patch));
  commands.emplace_back("update_canvas_nodes", queued_node_write(NodeWrite::FullSync));
  return commands;
}

}  // namespace velmora::canvas
