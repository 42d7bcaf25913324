/*
 * Converts a GLB model to a Blender scene by running an installed Blender in the background on a
 * fixed Python script. The output folder, the Blender executable and the model are checked first,
 * so a bad request fails before anything is written. The run then happens in a private working
 * folder beside the output, and the result is checked and renamed into place as the last step. A
 * run that fails earlier leaves an existing output file as it was.
 */
#include "vuzer/blend_export.hpp"

#include <sys/stat.h>

#include <fstream>

#include "attachments/preview_paths.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/process_tree.hpp"
#include "platform/program_names.hpp"
#include "vuzer/bounded_child.hpp"
#include "vuzer/engine_location.hpp"
#include "vuzer/model_store.hpp"
#include "vuzer/scene_checks.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOutputTail = 2048;

// Imports input.glb from the working folder with metric units, frames the
// meshes in every 3D view, packs external data and saves result.blend.
constexpr std::string_view kScript = R"PY(import bpy, mathutils
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.context.scene.unit_settings.system = 'METRIC'
if not hasattr(bpy.ops.import_scene, 'gltf'):
    raise SystemExit('Missing glTF 2.0 importer; please repair your Blender installation')
if 'FINISHED' not in bpy.ops.import_scene.gltf(filepath='input.glb'):
    raise SystemExit('glTF import failed')
meshes = [o for o in bpy.context.scene.objects if o.type == 'MESH' and len(o.data.polygons) > 0]
if not meshes:
    raise SystemExit('The GLB contains no mesh faces')
corners = [o.matrix_world @ mathutils.Vector(c) for o in meshes for c in o.bound_box]
lo = mathutils.Vector([min(c[i] for c in corners) for i in range(3)])
hi = mathutils.Vector([max(c[i] for c in corners) for i in range(3)])
distance = max(1.8 * (hi - lo).length, 0.00001)
for screen in bpy.data.screens:
    for area in screen.areas:
        if area.type != 'VIEW_3D':
            continue
        for space in area.spaces:
            if space.type == 'VIEW_3D':
                space.region_3d.view_location = (lo + hi) / 2
                space.region_3d.view_distance = distance
                space.clip_start = min(space.clip_start, distance / 1000)
                space.shading.color_type = 'MATERIAL'
bpy.ops.file.pack_all()
bpy.context.preferences.filepaths.save_version = 0
if 'FINISHED' not in bpy.ops.wm.save_as_mainfile(filepath='result.blend', compress=False):
    raise SystemExit('Blender could not save the scene')
)PY";

// Compares the last path component alone, so the folder a candidate lies in plays no part here.
bool is_blender_name(const fs::path& path) {
  return core::equals_ignore_ascii_case(path.filename().string(), platform::kBlenderExecutable);
}

}  // namespace

// The name is tested before and after links are resolved: a link with the right name that leads to
// a differently named launcher is refused. Callers get the resolved path, not the link.
std::optional<fs::path> validate_blender_candidate(const fs::path& candidate) {
  if (!candidate.is_absolute() || !is_blender_name(candidate)) return std::nullopt;
  std::error_code error;
  const fs::path canonical = fs::canonical(candidate, error);
  if (error || !is_blender_name(canonical)) return std::nullopt;
  // The path is already resolved, so this looks at the target itself and drops a folder that has
  // the right name. A failed status query gives a type other than regular, so it is refused as
  // well.
  if (fs::symlink_status(canonical, error).type() != fs::file_type::regular) return std::nullopt;
  return canonical;
}

// A variable that isn't blank decides alone: a bad value is an error and does not fall back to the
// search. Otherwise the PATH entries come before the system paths, and the first valid candidate
// wins.
core::Result<fs::path> locate_blender(const platform::EnvLookup& env) {
  if (const auto value = env(kBlenderVariable); value && !core::trim_unicode(*value).empty()) {
    // Trimming serves only the blank test. The value is used as written, so " /usr/bin/blender"
    // with its leading space is not absolute and fails.
    if (auto found = validate_blender_candidate(fs::path(*value))) return *found;
    return core::fail("BLENDER_BIN 无效。" + std::string(kBlenderHint));
  }
  std::vector<fs::path> candidates;
  for (const fs::path& entry : absolute_path_entries(env)) candidates.push_back(entry / platform::kBlenderExecutable);
  for (const std::string_view path : platform::kBlenderSystemPaths) candidates.emplace_back(path);
  for (const fs::path& candidate : candidates) {
    if (auto found = validate_blender_candidate(candidate)) return *found;
  }
  return core::fail(std::string(kBlenderHint));
}

// The parent folder of the output must be absolute and must already exist, because only the
// working folder inside it is created.
core::Result<void> convert_glb_to_blend(platform::ProcessTree& tree, const fs::path& glb, const fs::path& output,
                                        const platform::EnvLookup& env,
                                        core::Random& random, const BlenderLimits& limits) {
  const fs::path folder = output.parent_path();
  if (folder.empty() || !folder.is_absolute()) return core::fail(std::string("无效的 Blender 导出目录"));
  auto blender = locate_blender(env);
  VELMORA_TRY(blender);
  auto bytes = attachments::resolve_preview_path(glb.string(), kMaxGlbBytes, tree.kept());
  VELMORA_TRY(bytes);
  auto checked = check_vuzer_glb(*bytes);
  VELMORA_TRY(checked);

  fs::path work;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= platform::kTempNameAttempts) {
      return core::fail("too many temporary files exist at path " + platform::quoted_path(folder));
    }
    // Lying beside the output keeps the final rename on one file system. The first four characters
    // of the random name give way to this prefix. mkdir both tests and claims the name, so only
    // EEXIST is worth another try.
    work = folder / (".vuzer-blend-" + platform::random_temp_name(random).substr(4));
    if (::mkdir(work.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return core::fail(std::error_code(errno, std::generic_category()).message());
  }
  // Each return inside the lambda leads to the cleanup after it, so no exit needs its own removal
  // of the working folder.
  const auto outcome = [&]() -> core::Result<void> {
    {
      // The inner block closes the file before Blender starts. A failed open or write leaves the
      // stream failed, so the one test after flush covers them too.
      std::ofstream input(work / "input.glb", std::ios::binary);
      input.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      if (!input.flush()) return core::fail(std::error_code(errno, std::generic_category()).message());
    }
    std::vector<std::string> environment;
    for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "TEMP", "TMP", "TMPDIR"}) {
      environment.push_back(std::string(name) + "=" + work.string());
    }
    // --python-exit-code has to come before the script, since Blender handles its arguments in
    // order; without it a Python exception could still end with code 0. The script's relative file
    // names depend on the working folder given here.
    ChildSpec spec{*blender,
                   {"--background", "--factory-startup", "--disable-autoexec", "--python-exit-code", "1",
                    "--python-expr", std::string(kScript)},
                   std::move(environment),
                   work,
                   limits.time_limit,
                   kOutputTail,
                   true,
                   nullptr,
                   platform::ChildKind::blender,
                   {work}};
    auto end = run_bounded_child(tree, spec);
    if (!end) {
      switch (end.error().kind) {
        case ChildFailure::Kind::start:
          return core::fail("启动 Blender 失败：" + end.error().text + "。" + std::string(kBlenderHint));
        case ChildFailure::Kind::timed_out:
          return core::fail("Blender 导出超时（" + std::to_string(limits.time_limit.count()) + " ms）");
        default:
          return core::fail(std::move(end.error().text));
      }
    }
    // The code is a signal number or an exit code depending on by_signal. Standard output is
    // quoted only when the error output is empty.
    if (end->by_signal || end->code != 0) {
      const std::string& tail = end->errors.empty() ? end->output : end->errors;
      const std::string status = end->by_signal ? "signal: " + std::to_string(end->code) : "exit code: " + std::to_string(end->code);
      return core::fail("Blender 导出失败（" + status + "）：" + std::string(core::trim_unicode(core::utf8_lossy(tail))));
    }
    std::ifstream result(work / "result.blend", std::ios::binary);
    std::array<char, 12> header{};
    // An exit code of 0 is not enough: the file must hold at least 12 bytes and start with
    // BLENDER. This relies on the script saving with compress=False, as a compressed file starts
    // with other bytes.
    if (!result || !result.read(header.data(), header.size()) || std::string_view(header.data(), 7) != "BLENDER") {
      return core::fail(std::string("Blender 未生成有效的 .blend 文件"));
    }
    if (const auto error = platform::rename_replacing(work / "result.blend", output); error) {
      return core::fail("保存 Blender 文件失败：" + error.message());
    }
    return {};
  }();
  // A failed removal is ignored, so it can't turn a finished export into an error. After success
  // the result has already been moved out of the folder.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return outcome;
}

}  // namespace velmora::vuzer
