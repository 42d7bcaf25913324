// The commands on files: the davore's canvas state and view, and templates.
// Saves run on the blocking pool one at a time in arrival order; a template
// is read on the blocking pool without any queue.
#include "canvas/background_jobs.hpp"
#include "canvas/canvas_store_state.hpp"
#include "canvas/command_support.hpp"
#include "canvas/state_documents.hpp"
#include "canvas/state_files.hpp"
#include "canvas/template_files.hpp"
#include "shell/runtime.hpp"
#include "storage/media_cache.hpp"

namespace velmora::canvas {

namespace {

using commands::Arm;
using core::Json;

constexpr std::string_view kStateLostPrefix = "画布状态后台保存失败: ";
constexpr std::string_view kViewLostPrefix = "画布视图后台保存失败: ";
constexpr std::string_view kTemplateLostPrefix = "读取画布模板任务失败：";

core::Result<Json> null_or_error(core::Result<void> result) {
  if (!result) return core::fail(std::move(result.error()));
  return Json(nullptr);
}

core::Result<Json> save_canvas_state(Arm& arm) {
  auto state = arm.arg<Json>("state");
  if (!state) return core::fail(std::move(state.error()));
  CanvasStoreState& store = canvas_store_state(arm.app());
  return null_or_error(run_queued<void>(
      arm.app().runtime().blocking(), store.state_saves, kStateLostPrefix,
      [env = library::library_env(arm.app()), state = std::move(*state), &store]() mutable {
        return write_canvas_state(env, std::move(state), store.last_saved_active_canvas_id);
      }));
}

core::Result<Json> save_canvas_view_state(Arm& arm) {
  auto view = arm.arg<Json>("view");
  if (!view) return core::fail(std::move(view.error()));
  // Refused before a ticket is drawn, so it holds up no other save.
  if (!is_valid_canvas_view(*view)) return core::fail(std::string(kInvalidViewText));
  CanvasStoreState& store = canvas_store_state(arm.app());
  return null_or_error(run_queued<void>(
      arm.app().runtime().blocking(), store.state_saves, kViewLostPrefix,
      [env = library::library_env(arm.app()), view = std::move(*view), &store] {
        return write_canvas_view(env, view, store.last_saved_active_canvas_id);
      }));
}

core::Result<Json> read_canvas_template_json(Arm& arm) {
  auto path = arm.arg<std::string>("path");
  if (!path) return core::fail(std::move(path.error()));
  auto workflow_only = arm.optional_arg<bool>("workflowOnly");
  if (!workflow_only) return core::fail(std::move(workflow_only.error()));
  library::LibraryEnv env = library::library_env(arm.app());
  ImageStore uploads = [env](std::string_view file_name, std::string_view data_url) {
    return storage::write_data_url_to_uploads(env.app_data_dir, file_name, data_url, env.time_source());
  };
  return run_blocking<Json>(arm.app().runtime().blocking(), kTemplateLostPrefix,
                            [path = std::move(*path), workflow_only = workflow_only->value_or(false),
                             uploads = std::move(uploads)] {
                              return read_canvas_template(path, workflow_only, uploads);
                            });
}

}  // namespace

CommandList canvas_file_commands() {
  CommandList commands;
  commands.emplace_back("load_canvas_state", [](Arm& arm) -> core::Result<Json> {
    return load_canvas_state(library::library_env(arm.app()));
  });
  commands.emplace_back("save_canvas_state", save_canvas_state);
  commands.emplace_back("save_canvas_view_state", save_canvas_view_state);
  commands.emplace_back("read_canvas_template_json", read_canvas_template_json);
  return commands;
}

}  // namespace velmora::canvas
