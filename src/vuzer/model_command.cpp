/*
 * Serves the two model operations: "read" loads a stored revision, "build" makes a new one. A
 * build passes through staging: the code is prepared in a staging folder, the engine writes its
 * scene and preview there, both are checked, and only then is the revision committed and the index
 * updated. The build lock is held from before the current revision is read until after the index
 * is written. Cancellation is looked at before the work starts and handed on to the setup, the
 * engine run and the commit.
 */
#include "vuzer/model_command.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "attachments/preview_paths.hpp"
#include "commands/blocking_steps.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/permissions.hpp"
#include "platform/process_tree.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/desktop.hpp"
#include "storage/result_directories.hpp"
#include "vuzer/engine_run.hpp"
#include "vuzer/engine_setup.hpp"
#include "vuzer/scene_checks.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

// Reads the permission afresh on each call, since build asks once at the start and again just
// before committing.
core::Result<void> require_writable_conversation(const shell::AppHandle& app, const shell::Window& window,
                                                 agent::AgentRuntimeState& agent, const std::string& conversation_id) {
  auto mode =
      harness::read_harness_permissions(window.label(), shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                        agent.harness_binding_lock, conversation_id, std::nullopt);
  VELMORA_TRY(mode);
  if (*mode == harness::HarnessPermission::read_only) return core::fail(std::string("当前会话为只读，无法构建模型。"));
  return {};
}

// The exclusive lock of one model's builds, held while the descriptor lives.
core::Result<platform::UniqueFd> take_build_lock(const fs::path& index_path) {
  // The lock sits beside the index under the same name, so each model has its own and builds of
  // different models do not block one another.
  const fs::path lock_path = fs::path(index_path).replace_extension(".lock");
  platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // LOCK_NB makes a second build fail at once instead of waiting; it gets the revision-changed
  // message, since the running build is about to replace the revision it was based on. O_CLOEXEC
  // keeps a started program from inheriting the descriptor and holding the lock on.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return core::fail(std::string(kRevisionChangedText));
  return fd;
}

core::Result<VuzerModelResult> build(const shell::AppHandle& app, const shell::Window& window,
                                     agent::AgentRuntimeState& agent, harness_turns::TurnsState& turns,
                                     const VuzerModelRequest& request, const std::string& model_id,
                                     const std::vector<fs::path>& dirs, const fs::path& index_path) {
  // The model id and the expected revision come together or not at all: an id without a revision
  // fails, and so does a revision without an id. Revision 0 is refused too, while an omitted one
  // does not compare equal to 0 and passes as a new model.
  if (request.model_id.has_value() != request.expected_revision.has_value() || request.expected_revision == 0u) {
    return core::fail(std::string("新建请省略 modelId 和 expectedRevision；修改请提供模型编号与当前版本。"));
  }
  auto writable = require_writable_conversation(app, window, agent, request.conversation_id);
  VELMORA_TRY(writable);
  auto signal = turns.turns->conversation_has_active_turn(request.conversation_id);
  VELMORA_TRY(signal);
  // Kept in this scope because cancel points into it and is used up to the commit. With no active
  // turn cancel stays null and the build cannot be cancelled this way.
  std::optional<TurnSubscription> subscription;
  if (*signal) subscription.emplace(std::move(*signal));
  const TurnSubscription* cancel = subscription ? &*subscription : nullptr;
  if (cancel && cancel->cancelled()) return core::fail(std::string(kCancelledText));

  std::error_code error;
  // The lock file lives in this folder, so the folder must exist before the lock is taken.
  fs::create_directories(index_path.parent_path(), error);
  if (error) return core::fail(error.message());
  auto lock = take_build_lock(index_path);
  VELMORA_TRY(lock);
  // Read under the lock, so another build taking the same lock cannot move the revision on between
  // this read and the commit.
  auto current = load_vuzer_current_revision(dirs, index_path);
  VELMORA_TRY(current);
  if (dirs.empty()) return core::fail(std::string("缺少生成结果目录"));
  if (!request.code) return core::fail(std::string("建模需要 code"));

  // New revisions are staged under the first result directory, while the current revision is
  // looked up with the whole list.
  auto staged = prepare_vuzer_revision(dirs.front(), model_id, request.expected_revision, *current, request.title,
                                       *request.code, app.process_tree().kept(), app.random());
  VELMORA_TRY(staged);
  auto engine = prepare_engine(app, cancel);
  VELMORA_TRY(engine);
  // The output names are relative to the staging folder and must match the two files opened after
  // the run.
  EngineRun run{engine->node, engine->entry_script, staged->staging_dir(), "eval",
                {{"--out", "scene.glb"}, {"--render", "preview.png"}}, cancel};
  auto parts = commands::run_blocking_step(app, [&app, &run] { return run_vuzer_engine(app.process_tree(), run); });
  VELMORA_TRY(parts);

  const fs::path staging = staged->staging_dir();
  // Written by the engine, a child: checked as every file read.
  const platform::KeptFromChildren& kept = app.process_tree().kept();
  auto scene = attachments::resolve_preview_path((staging / "scene.glb").string(), kMaxGlbBytes, kept);
  VELMORA_TRY(scene);
  // The scene is compared with the part names the engine reported, so a sound report alone is not
  // enough to commit.
  if (!check_vuzer_glb(*scene, *parts)) return core::fail(std::string(kGlbIncompleteText));
  auto preview = attachments::resolve_preview_path((staging / "preview.png").string(), kMaxPngBytes, kept);
  VELMORA_TRY(preview);
  if (!check_vuzer_preview_png(*preview)) return core::fail(std::string(kPngIncompleteText));

  // The engine run can take long: the window may have closed or the conversation turned read-only
  // meanwhile, so both are looked at again before anything becomes permanent.
  if (!app.desktop().window(window.label())) return core::fail(std::string(kCancelledText));
  writable = require_writable_conversation(app, window, agent, request.conversation_id);
  VELMORA_TRY(writable);
  auto committed = commit_vuzer_revision(std::move(*staged), cancel);
  VELMORA_TRY(committed);
  // Written last, so a failed or cancelled commit leaves the index on the earlier revision.
  auto indexed = write_vuzer_revision_index(index_path, committed->revision, app.process_tree().kept(), app.random());
  VELMORA_TRY(indexed);
  return committed;
}

}  // namespace

core::Result<VuzerModelResult> run_vuzer_model_operation(const shell::AppHandle& app, const shell::Window& window,
                                                         agent::AgentRuntimeState& agent,
                                                         harness_turns::TurnsState& turns,
                                                         const VuzerModelRequest& request) {
  // Comes first because the id is used below to form the model's directories and index path.
  auto valid = conversations::validate_conversation_id(window.label(), request.conversation_id);
  VELMORA_TRY(valid);
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  auto roots = storage::list_chat_result_dirs(app_data_dir, app.process_tree().kept(), app.random());
  VELMORA_TRY(roots);
  // A new build gets a random id. A read without an id gets one here too, but is refused below
  // before it is used.
  const std::string model_id = request.model_id ? *request.model_id : "vuzer-" + app.random().hex(16);
  auto dirs = vuzer_model_dirs(*roots, request.conversation_id, model_id);
  VELMORA_TRY(dirs);
  auto index_path = vuzer_revision_index_path(app_data_dir, request.conversation_id, model_id);
  VELMORA_TRY(index_path);
  if (request.operation == "build") {
    return build(app, window, agent, turns, request, model_id, *dirs, *index_path);
  }
  if (request.operation != "read") return core::fail(std::string("未知的模型操作"));
  if (!request.model_id) return core::fail(std::string("读取模型需要 modelId"));
  // A read takes no build lock and passes the optional revision on as given. The paths are moved
  // into the job, so they must not be used here afterwards.
  return commands::run_blocking_step(app, [dirs = std::move(*dirs), index_path = std::move(*index_path), model_id,
                                           exact = request.expected_revision, &kept = app.process_tree().kept()] {
    return read_vuzer_revision(dirs, index_path, model_id, exact, kept);
  });
}

}  // namespace velmora::vuzer
