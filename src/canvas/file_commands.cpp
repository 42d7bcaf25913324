// The commands on files: the davore's canvas state and view, and templates.
// The state and view are the library's: their loads and saves run on its
// strand in arrival order (a view is written only for the canvas of the
// state saved before it), each save written on the blocking pool in its
// queue's turn; a template is read on the blocking pool without any queue.
#include "canvas/background_jobs.hpp"
#include "canvas/canvas_store_state.hpp"
#include "canvas/command_support.hpp"
#include "canvas/state_documents.hpp"
#include "canvas/state_files.hpp"
#include "canvas/template_files.hpp"
#include "commands/bind.hpp"
#include "library/uploads_store.hpp"
#include "platform/process_tree.hpp"

namespace velmora::canvas {

namespace {

constexpr std::string_view kStateLostPrefix = "画布状态后台保存失败: ";
constexpr std::string_view kViewLostPrefix = "画布视图后台保存失败: ";

core::Result<void> save_canvas_state(const shell::AppHandle& app, core::Json state) {
  CanvasStoreState& store = canvas_store_state(app);
  return run_queued<void>(app, store.state_saves, kStateLostPrefix,
                          [env = library::library_env(app), state = std::move(state), &store]() mutable {
                            return write_canvas_state(env, std::move(state), store.last_saved_active_canvas_id);
                          });
}

core::Result<void> save_canvas_view_state(const shell::AppHandle& app, core::Json view) {
  // Refused before a ticket is drawn, so it holds up no other save.
  if (!is_valid_canvas_view(view)) return core::fail(std::string(kInvalidViewText));
  CanvasStoreState& store = canvas_store_state(app);
  return run_queued<void>(app, store.state_saves, kViewLostPrefix,
                          [env = library::library_env(app), view = std::move(view), &store] {
                            return write_canvas_view(env, view, store.last_saved_active_canvas_id);
                          });
}

core::Result<core::Json> read_canvas_template_json(const shell::AppHandle& app, const commands::PathArg& path,
                                                   std::optional<bool> workflow_only) {
  return read_canvas_template(path.str(), workflow_only.value_or(false), library::uploads_data_url_store(app),
                              app.process_tree().kept());
}

}  // namespace

core::Result<void> bind_canvas_file_commands(commands::CommandRegistry& registry) {
  using commands::bind_on_store;
  using commands::CommandId;
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::load_canvas_state>(
               registry, library::kLibraryStore,
               [](const shell::AppHandle& app) { return load_canvas_state(library::library_env(app)); }),
           bind_on_store<CommandId::save_canvas_state>(registry, library::kLibraryStore, save_canvas_state, "state"),
           bind_on_store<CommandId::save_canvas_view_state>(registry, library::kLibraryStore, save_canvas_view_state,
                                                            "view"),
           commands::bind_blocking<CommandId::read_canvas_template_json>(registry, read_canvas_template_json, "path",
                                                                         "workflowOnly"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::canvas
