// The commands on canvases themselves: listing, creation, renaming, order,
// trash, the active canvas, duplicates and snapshots. Each reads its
// arguments first, so a bad argument never opens the database.
#include "canvas/command_support.hpp"

namespace velmora::canvas {

namespace {

using commands::Arm;
using core::Json;

// A handler that takes the scope and nothing else.
commands::Handler scope_command(core::Result<Json> (*run)(const Arm&, const CanvasScope&)) {
  return [run](Arm& arm) -> core::Result<Json> {
    auto scope = scope_args(arm);
    if (!scope) return core::fail(std::move(scope.error()));
    return run(arm, *scope);
  };
}

// A handler that takes `canvasId` and nothing else.
commands::Handler canvas_id_command(core::Result<Json> (*run)(const Arm&, const std::string&)) {
  return [run](Arm& arm) -> core::Result<Json> {
    auto id = arm.arg<std::string>("canvasId");
    if (!id) return core::fail(std::move(id.error()));
    return run(arm, *id);
  };
}

// A handler that takes `canvasId` and a name under `name_key`.
commands::Handler named_copy_command(std::string_view name_key,
                                core::Result<Json> (*run)(const Arm&, const std::string&, const std::string&)) {
  return [name_key, run](Arm& arm) -> core::Result<Json> {
    auto id = arm.arg<std::string>("canvasId");
    if (!id) return core::fail(std::move(id.error()));
    auto name = arm.arg<std::string>(name_key);
    if (!name) return core::fail(std::move(name.error()));
    return run(arm, *id, *name);
  };
}

}  // namespace

CommandList canvas_row_commands() {
  CommandList commands;
  commands.emplace_back("list_canvases", scope_command([](const Arm& arm, const CanvasScope& scope) {
                          return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.list_canvases(scope); });
                        }));
  commands.emplace_back("list_deleted_canvases", scope_command([](const Arm& arm, const CanvasScope& scope) {
                          return with_canvas_repository(
                              arm, [&](CanvasRepository& r) { return r.list_deleted_canvases(scope); });
                        }));
  commands.emplace_back("get_canvas_trash_count", scope_command([](const Arm& arm, const CanvasScope& scope) {
                          return with_canvas_repository(
                              arm, [&](CanvasRepository& r) { return r.get_canvas_trash_count(scope); });
                        }));
  commands.emplace_back("get_active_canvas", scope_command([](const Arm& arm, const CanvasScope& scope) {
                          return with_canvas_repository(arm,
                                                        [&](CanvasRepository& r) { return r.get_active_canvas(scope); });
                        }));
  commands.emplace_back("get_canvas", canvas_id_command([](const Arm& arm, const std::string& id) {
                          return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.get_canvas(id); });
                        }));
  commands.emplace_back("restore_canvas", canvas_id_command([](const Arm& arm, const std::string& id) {
                          return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.restore_canvas(id); });
                        }));
  commands.emplace_back("permanently_delete_canvas", canvas_id_command([](const Arm& arm, const std::string& id) {
                          return with_canvas_repository(
                              arm, [&](CanvasRepository& r) { return r.permanently_delete_canvas(id); });
                        }));
  commands.emplace_back("soft_delete_canvas", canvas_id_command([](const Arm& arm, const std::string& id) {
                          return with_canvas_repository(arm,
                                                        [&](CanvasRepository& r) { return r.soft_delete_canvas(id); });
                        }));
  commands.emplace_back("rename_canvas",
                        named_copy_command("name", [](const Arm& arm, const std::string& id, const std::string& name) {
                          return with_canvas_repository(arm,
                                                        [&](CanvasRepository& r) { return r.rename_canvas(id, name); });
                        }));
  commands.emplace_back("duplicate_canvas", named_copy_command("newName", [](const Arm& arm, const std::string& id,
                                                                             const std::string& name) {
                          return with_canvas_repository(arm,
                                                        [&](CanvasRepository& r) { return r.duplicate_canvas(id, name); });
                        }));
  commands.emplace_back("save_canvas_snapshot", named_copy_command("snapshotName", [](const Arm& arm,
                                                                                     const std::string& id,
                                                                                     const std::string& name) {
                          return with_canvas_repository(
                              arm, [&](CanvasRepository& r) { return r.save_canvas_snapshot(id, name); });
                        }));
  commands.emplace_back("create_canvas", [](Arm& arm) -> core::Result<Json> {
    auto scope = scope_args(arm);
    if (!scope) return core::fail(std::move(scope.error()));
    auto name = arm.arg<std::string>("name");
    if (!name) return core::fail(std::move(name.error()));
    return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.create_canvas(*scope, *name); });
  });
  commands.emplace_back("reorder_canvases", [](Arm& arm) -> core::Result<Json> {
    auto scope = scope_args(arm);
    if (!scope) return core::fail(std::move(scope.error()));
    auto ids = arm.arg<std::vector<std::string>>("ids");
    if (!ids) return core::fail(std::move(ids.error()));
    return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.reorder_canvases(*scope, *ids); });
  });
  commands.emplace_back("set_active_canvas", [](Arm& arm) -> core::Result<Json> {
    auto scope = scope_args(arm);
    if (!scope) return core::fail(std::move(scope.error()));
    auto id = arm.arg<std::string>("canvasId");
    if (!id) return core::fail(std::move(id.error()));
    return with_canvas_repository(arm, [&](CanvasRepository& r) { return r.set_active_canvas(*scope, *id); });
  });
  return commands;
}

}  // namespace velmora::canvas
