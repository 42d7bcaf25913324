/*
 * Binds the two Blender commands to the application's services. Both check the conversation id
 * against the window label before doing any other work. The environment command then only builds a
 * probe and runs it, while the previews command first gathers the permission, the project and the
 * allowed folders into a request, and opens the library database last.
 */
#include "harness/blender/blender_commands.hpp"

#include "conversations/conversation_id.hpp"
#include "conversations/project_bindings.hpp"
#include "harness/blender/blender_environment.hpp"
#include "harness/blender/blender_previews.hpp"
#include "harness/blender/render_files.hpp"
#include "harness/blender/saved_renders.hpp"
#include "harness/permissions.hpp"
#include "library/library_database.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::harness {

core::Result<core::Json> blender_environment_command(const shell::AppHandle& app, const shell::Window& window,
                                                     commands::Managed<HarnessState> state,
                                                     const std::string& conversation_id) {
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  return locate_blender(app.process_tree(),
                        blender_probe_for(app.services().environment(), state->limits.blender_probe));
}

core::Result<core::Json> blender_previews_command(const shell::AppHandle& app, const shell::Window& window,
                                                  commands::Managed<agent::AgentRuntimeState> agent,
                                                  const std::string& conversation_id, const std::string& message_id,
                                                  std::optional<std::vector<std::string>> review_names) {
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  auto mode = read_harness_permissions(window.label(), app_data_dir, app.process_tree().kept(),
                                       agent->harness_binding_lock, conversation_id, {});
  VELMORA_TRY(mode);
  auto project = conversations::find_conversation_project(window.label(), app_data_dir, app.process_tree().kept(),
                                                          agent->harness_binding_lock, conversation_id);
  VELMORA_TRY(project);
  // A bound project is the second root whatever the permission. Without one, full permission opens
  // the home folder instead: HOME=/home/u gives /home/u. In the remaining cases, an unset or empty
  // HOME among them, it stays empty and only the working folder is named as a root.
  std::optional<std::filesystem::path> second_root = *project;
  if (!second_root && *mode == HarnessPermission::full) {
    if (auto home = app.services().environment()("HOME"); home && !home->empty()) second_root = *home;
  }
  const auto working = conversations::harness_working_directory(app_data_dir, conversation_id);
  PreviewRequest request{conversation_id,
                         message_id,
                         std::move(review_names),
                         canonical_preview_roots(working, second_root),
                         app_data_dir / "harness" / kPreviewCacheFolder,
                         app.process_tree().kept()};
  // The names were moved into the request above, so they are checked there; a bad list fails
  // before the database is opened. Without a list there is nothing to check, and the collector
  // takes that as a plain preview request.
  if (request.review_names) {
    VELMORA_TRY(check_review_names(*request.review_names));
  }
  auto db = library::open_library_db(app);
  VELMORA_TRY(db);
  return collect_blender_previews(*db, request, app.random());
}

}  // namespace velmora::harness
