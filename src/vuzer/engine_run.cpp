/*
 * Builds the engine's command line, runs it as a bounded child process and turns its JSON report
 * into part names or a message for the user. run_vuzer_engine is the path through:
 * engine_arguments comes first, so an unusable path fails before a process starts, then
 * run_bounded_child, then interpret_engine_report on the exit status and both streams. A child
 * that failed to start, timed out, was cancelled or wrote too much ends with its own message and
 * its report is not looked at.
 */
#include "vuzer/engine_run.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "vuzer/bounded_child.hpp"
#include "vuzer/engine_location.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Node reads '*' in these flags as a wildcard, so a path holding one could open more than the
// single path meant; it is refused and the list stays unchanged. Kind "read" with /opt/pkg gives
// --allow-fs-read=/opt/pkg.
core::Result<void> add_permission(std::vector<std::string>& arguments, std::string_view kind, const fs::path& path) {
  const std::string text = path.string();
  if (text.find('*') != std::string::npos) return core::fail(std::string(kWildcardPathText));
  arguments.push_back("--allow-fs-" + std::string(kind) + "=" + text);
  return {};
}

bool is_zero_integer(const Json& value) {
  return (value.is_number_unsigned() || value.is_number_integer()) && value.get<std::int64_t>() == 0;
}

// A part passes only when each of the three defect counts is present and an integer zero; a
// missing count or 0.0 fails it, as does a volume of zero or less.
bool is_sound_part(const Json& part) {
  if (!part.is_object()) return false;
  const auto get = [&](std::string_view key) -> const Json* {
    const auto found = part.find(key);
    return found == part.end() ? nullptr : &*found;
  };
  const Json* watertight = get("watertight");
  const Json* winding = get("consistent_winding");
  const Json* volume = get("volume");
  for (const std::string_view key : {"non_manifold_edges", "nan_verts", "degenerate_faces"}) {
    const Json* count = get(key);
    if (!count || !is_zero_integer(*count)) return false;
  }
  return watertight && *watertight == true && winding && *winding == true && volume && volume->is_number() &&
         volume->get<double>() > 0;
}

}  // namespace

core::Result<std::vector<std::string>> engine_arguments(const EngineRun& run) {
  const fs::path bin = run.entry_script.parent_path();
  // The package root is two levels above the script: /opt/vuzer-3d/bin/vuzer.mjs gives
  // /opt/vuzer-3d. A bare vuzer.mjs, bin/vuzer.mjs or /vuzer.mjs has no such folder to grant and
  // is refused.
  if (!run.entry_script.has_parent_path() || bin.empty() || !bin.has_parent_path() || bin.parent_path() == bin) {
    return core::fail(std::string(kInstallHint));
  }
  std::vector<std::string> arguments = {"--permission"};
  // step carries the first failure through the later grants, which are then skipped, and is
  // examined once after the loop.
  auto step = add_permission(arguments, "read", bin.parent_path());
  if (step) step = add_permission(arguments, "read", run.work_dir / "scene.vuzer");
  for (const auto& [flag, file] : run.outputs) {
    if (step) step = add_permission(arguments, "write", run.work_dir / file);
  }
  VELMORA_TRY(step);
  // Node takes options for itself only before the script name, so the permissions must already be
  // in the list; what follows goes to the engine.
  arguments.push_back(run.entry_script.string());
  arguments.push_back(run.verb);
  for (const char* word : {"--dialect", "pipe", "--strict", "--scene", "--unit", "mm", "--json"}) arguments.emplace_back(word);
  for (const auto& [flag, file] : run.outputs) {
    arguments.push_back(flag);
    arguments.push_back(file);
    // Only a rendered image takes a size: outputs --out scene.glb and --render preview.png become
    // "--out scene.glb --render preview.png --size 512".
    if (flag == "--render") {
      arguments.emplace_back("--size");
      arguments.emplace_back("512");
    }
  }
  arguments.emplace_back("scene.vuzer");
  return arguments;
}

core::Result<std::vector<std::string>> interpret_engine_report(int exit_code, std::string_view exit_text,
                                                               std::string_view output, std::string_view errors,
                                                               std::size_t max_detail_scalars) {
  auto parsed = core::parse_json(output);
  // Output that does not parse becomes a null document, which cannot count as success and leaves
  // standard error as the source of the detail.
  const Json document = parsed ? std::move(*parsed) : Json();
  const bool success = exit_code == 0 && document.is_object() && !document.empty() && document.contains("ok") &&
                       document["ok"] == true;
  if (success) {
    const auto parts = document.find("parts");
    if (parts == document.end() || !parts->is_object()) return core::fail(std::string(kMissingPartsText));
    // The map sorts the names by byte value, so "B" comes before "a". Its pointers refer into
    // document, which outlives it.
    std::map<std::string, const Json*> ordered;
    for (auto it = parts->begin(); it != parts->end(); ++it) ordered.emplace(it.key(), &it.value());
    std::vector<std::string> names;
    for (const auto& [name, part] : ordered) {
      if (!is_sound_part(*part)) return core::fail(std::string(kInvalidSolidText));
      names.push_back(name);
    }
    return names;
  }
  const std::string error_text = core::utf8_lossy(errors);
  // This is Node's own complaint when it does not know the flag; the engine never ran, so the user
  // is told about Node instead of geometry.
  if (error_text.find("bad option: --permission") != std::string::npos) return core::fail(std::string(kNoPermissionModelText));
  std::string detail;
  const auto text_member = [&](std::string_view key) -> const Json* {
    if (!document.is_object()) return nullptr;
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? &*found : nullptr;
  };
  // The report's "error" string wins over its "text" string, and trimmed standard error is the
  // last resort.
  if (const Json* error = text_member("error")) {
    detail = error->get<std::string>();
  } else if (const Json* text = text_member("text")) {
    detail = text->get<std::string>();
  } else {
    detail = std::string(core::trim_unicode(error_text));
  }
  detail = std::string(core::take_scalars(detail, max_detail_scalars));
  return core::fail("Vuzer 严格几何校验未通过（" + std::string(exit_text) + "）：" + detail);
}

core::Result<std::vector<std::string>> run_vuzer_engine(platform::ProcessTree& tree, const EngineRun& run,
                                                        const EngineRunLimits& limits) {
  auto arguments = engine_arguments(run);
  VELMORA_TRY(arguments);
  ChildSpec spec{run.node, std::move(*arguments), {}, run.work_dir, limits.time_limit, limits.max_stream_bytes, false,
                 run.cancel, platform::ChildKind::vuzer_engine, {run.work_dir}};
  auto end = run_bounded_child(tree, spec);
  if (!end) {
    switch (end.error().kind) {
      case ChildFailure::Kind::start:
        return core::fail("无法启动 Vuzer：" + end.error().text);
      case ChildFailure::Kind::io:
        return core::fail(std::move(end.error().text));
      case ChildFailure::Kind::too_large:
        return core::fail(std::string(kOutputTooLargeText));
      case ChildFailure::Kind::timed_out:
        return core::fail("Vuzer 建模超时（" + std::to_string(limits.time_limit.count()) + " ms）");
      case ChildFailure::Kind::cancelled:
        return core::fail(std::string(kCancelledText));
    }
  }
  // A child ended by signal 9 is shown as "signal: 9" and passed on as -1, so even a complete
  // report with "ok" true is not accepted from it.
  const std::string status = end->by_signal ? "signal: " + std::to_string(end->code)
                                            : "exit code: " + std::to_string(end->code);
  return interpret_engine_report(end->by_signal ? -1 : end->code, status, end->output, end->errors,
                                 limits.max_detail_scalars);
}

}  // namespace velmora::vuzer
