/*
 * Saves one stored model revision to a destination path, converting it where the format needs
 * that. The entry point checks the request, locates the revision folder, reads the stored file
 * that suits the format and takes one of three routes: bytes committed directly, a GLB converted
 * to a Blender file, or the engine run on the source. The two converting routes work in a scratch
 * folder that WorkFolder owns until the commit step receives it, so an earlier failure removes it.
 * Errors travel up as core::Result text through VELMORA_TRY.
 */
#include "vuzer/model_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/blocking_steps.hpp"
#include "conversations/conversation_id.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/result_directories.hpp"
#include "storage/save_as_target.hpp"
#include "vuzer/blend_export.hpp"
#include "vuzer/engine_run.hpp"
#include "vuzer/engine_setup.hpp"
#include "vuzer/export_commit.hpp"
#include "vuzer/model_store.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called before another system call can change the value.
std::string export_errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The export's scratch folder in the system temporary folder, removed when
// dropped unless handed over to the commit.
class WorkFolder {
 public:
  // An empty path means that no folder was made or that it was handed over. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~WorkFolder() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
  // Leaves path empty, so the destructor does nothing and the caller becomes responsible for the
  // folder.
  fs::path release() { return std::exchange(path, {}); }
  fs::path path;
};

// mkdir fails on a name that exists, so the folder is always newly made, and mode 0700 limits it
// to the owner. Only a name clash is retried. work.path is set after success alone, so the
// destructor can't remove a folder that was not created here.
core::Result<void> create_work_folder(WorkFolder& work, core::Random& random) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) return core::fail(error.message());
  temp = fs::absolute(temp, error);
  for (int attempt = 0; attempt < platform::kTempNameAttempts; ++attempt) {
    const fs::path candidate = temp / ("vuzer-export-" + platform::random_temp_name(random).substr(4));
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      work.path = candidate;
      return {};
    }
    if (errno != EEXIST) return core::fail(export_errno_text());
  }
  return core::fail("too many temporary files exist at path " + platform::quoted_path(temp));
}

// O_EXCL refuses a name that already exists, a symbolic link included, so nothing is overwritten.
core::Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return core::fail(export_errno_text());
  return platform::write_all(fd.get(), bytes);
}

// Writes the source into the scratch folder, runs the engine there and commits its output to the
// target. Returning early at any step before release() lets work delete the folder.
core::Result<void> export_with_engine(const shell::AppHandle& app, std::string_view format,
                                      std::span<const std::uint8_t> source, const fs::path& target) {
  WorkFolder work;
  auto created = create_work_folder(work, app.random());
  VELMORA_TRY(created);
  auto written = write_file(work.path / "scene.vuzer", source);
  VELMORA_TRY(written);
  auto engine = prepare_engine(app, nullptr);
  VELMORA_TRY(engine);
  // Only svg uses "draw"; step, stl, obj and 3mf use "eval".
  const std::string verb = format == "svg" ? "draw" : "eval";
  fs::path output;
  // Reserves the output name by creating an empty file, such as ".export-<random>.stl". The
  // descriptor closes when the loop body ends, so the engine gets a name and not an open file.
  for (int attempt = 0;; ++attempt) {
    output = work.path / (".export-" + platform::random_temp_name(app.random()).substr(4) + "." + std::string(format));
    platform::UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) break;
    if (errno != EEXIST || attempt + 1 >= platform::kTempNameAttempts) return core::fail(export_errno_text());
  }
  // The lambda gathers every failure of the run, the size check and the rename into one result, so
  // the cleanup below is written once.
  const auto produced = [&]() -> core::Result<fs::path> {
    EngineRun run{engine->node, engine->entry_script, work.path, verb, {{"--out", output.filename().string()}}, nullptr};
    auto parts = commands::run_blocking_step(app, [&app, &run] { return run_vuzer_engine(app.process_tree(), run); });
    VELMORA_TRY(parts);
    std::error_code error;
    const auto size = fs::file_size(output, error);
    if (error) return core::fail(error.message());
    // The file was created empty above, so its existence proves nothing; only a size above zero
    // shows that data was written.
    if (size == 0) return core::fail(std::string("Vuzer 导出结果为空"));
    const fs::path renamed = work.path / ("export." + std::string(format));
    if (const auto moved = platform::rename_replacing(output, renamed); moved) return core::fail(moved.message());
    return renamed;
  }();
  if (!produced) {
    std::error_code ignored;
    fs::remove(output, ignored);
    return core::fail(produced.error());
  }
  // From here work no longer deletes the folder; it goes to the commit together with the file
  // inside it. The path in produced stays valid, because release() gives up ownership without
  // moving anything.
  const fs::path folder = work.release();
  return commands::run_blocking_step(app, [&] {
    return commit_export_file(*produced, target, folder, false, app.process_tree().kept(), app.random());
  });
}

// Same ownership pattern as the engine route: the GLB and the converted file share one scratch
// folder, which is released only once the conversion has succeeded.
core::Result<void> export_to_blend(const shell::AppHandle& app, std::span<const std::uint8_t> glb, const fs::path& target) {
  WorkFolder work;
  auto created = create_work_folder(work, app.random());
  VELMORA_TRY(created);
  auto written = write_file(work.path / "scene.glb", glb);
  VELMORA_TRY(written);
  const auto env = app.services().environment();
  auto converted = commands::run_blocking_step(app, [&] {
    return convert_glb_to_blend(app.process_tree(),
                                work.path / "scene.glb", work.path / "export.blend", env, app.random());
  });
  VELMORA_TRY(converted);
  const fs::path folder = work.release();
  return commands::run_blocking_step(app, [&] {
    return commit_export_file(folder / "export.blend", target, folder, false, app.process_tree().kept(), app.random());
  });
}

}  // namespace

// Uses the last dot of the file name: "a.b.GLB" gives glb, while ".stl" (nothing before the dot)
// and "part." (nothing after it) give none.
std::optional<ExportFormat> export_format_of(std::string_view destination) {
  const std::string name = fs::path(std::string(destination)).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string extension = core::ascii_lower(std::string_view(name).substr(dot + 1));
  if (extension == "glb") return ExportFormat{ExportKind::glb, {}};
  if (extension == "png") return ExportFormat{ExportKind::png, {}};
  if (extension == "vuzer") return ExportFormat{ExportKind::vuzer, {}};
  if (extension == "blend") return ExportFormat{ExportKind::blend, {}};
  // Both spellings map to the engine format "step"; the destination path itself keeps the
  // extension the user chose.
  if (extension == "step" || extension == "stp") return ExportFormat{ExportKind::engine, "step"};
  // Returns the view of the literal, not of extension, which is a local string and would dangle
  // after the return.
  for (const std::string_view format : {"stl", "obj", "3mf", "svg"}) {
    if (extension == format) return ExportFormat{ExportKind::engine, format};
  }
  return std::nullopt;
}

core::Result<std::string> export_vuzer_model(const shell::AppHandle& app, const shell::Window& window,
                                             const shell::FileSystemScope& scope, const std::string& conversation_id,
                                             const std::string& model_id, std::uint32_t revision,
                                             const std::string& destination_path) {
  auto valid = conversations::validate_conversation_id(window.label(), conversation_id);
  VELMORA_TRY(valid);
  // Revision numbers start at 1; 0 stands for no revision.
  if (revision == 0) return core::fail(std::string("请选择已有的模型版本。"));
  const auto format = export_format_of(destination_path);
  if (!format) return core::fail(std::string("请选择支持的 Vuzer 导出格式。"));
  if (!scope.allows(destination_path)) return core::fail(std::string("请通过另存为对话框选择保存位置。"));
  auto roots =
      storage::list_chat_result_dirs(shell::resolve_app_data_dir(app), app.process_tree().kept(), app.random());
  VELMORA_TRY(roots);
  auto dirs = vuzer_model_dirs(*roots, conversation_id, model_id);
  VELMORA_TRY(dirs);
  auto place = locate_vuzer_revision(*dirs, revision);
  VELMORA_TRY(place);
  // A successful lookup with an empty optional means that no folder holds this revision, which is
  // different from a lookup that failed.
  if (!*place) return core::fail(std::string(kRevisionNotFoundText));
  const fs::path revision_dir = (*place)->folder / ("rev-" + std::to_string(revision));
  // The target is validated against the result folders before the revision is read or any
  // conversion starts.
  auto target = storage::validate_save_as_target(*roots, destination_path);
  VELMORA_TRY(target);

  // The kind decides both the file and its checks. glb and blend read the same scene; a vuzer
  // export takes the stored text, while the engine gets the text that the source check returns.
  const RevisionFileKind kind = format->kind == ExportKind::glb     ? RevisionFileKind::scene
                                : format->kind == ExportKind::png   ? RevisionFileKind::preview
                                : format->kind == ExportKind::vuzer ? RevisionFileKind::source
                                : format->kind == ExportKind::blend ? RevisionFileKind::blend_scene
                                                                    : RevisionFileKind::checked_source;
  auto source = commands::run_blocking_step(
      app, [&] { return read_vuzer_revision_file(revision_dir, kind, app.process_tree().kept()); });
  VELMORA_TRY(source);
  core::Result<void> done;
  switch (format->kind) {
    case ExportKind::glb:
    case ExportKind::png:
    case ExportKind::vuzer:
      done = commands::run_blocking_step(
          app, [&] { return commit_export_bytes(*target, *source, app.process_tree().kept(), app.random()); });
      break;
    case ExportKind::blend:
      done = export_to_blend(app, *source, *target);
      break;
    case ExportKind::engine:
      done = export_with_engine(app, format->engine_format, *source, *target);
      break;
  }
  VELMORA_TRY(done);
  return destination_path;
}

}  // namespace velmora::vuzer
