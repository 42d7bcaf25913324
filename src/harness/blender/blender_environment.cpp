/*
 * Finds an installed Blender by listing the likely places and letting a shell script test them.
 * blender_probe_for turns the environment and the platform tables into ordered lists, and
 * locate_blender passes these to the script, reads its output, waits for its exit and checks the
 * reported path. One deadline covers the reading and the waiting.
 */
#include "harness/blender/blender_environment.hpp"

#include <thread>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "harness/line_channel.hpp"
#include "platform/duplex_child.hpp"
#include "platform/program_names.hpp"

namespace velmora::harness {
namespace {


// The places come as arguments, never inside the script text: the candidates,
// "--", then the release folders. Only shell built-ins run.
constexpr std::string_view kProbeScript = R"(for candidate do
  if [ "$candidate" = -- ]; then break; fi
  shift
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then
    printf '%s\n' "$candidate"
    exit 0
  fi
done
shift
for folder do
  newest=
  for candidate in "$folder"/blender*/blender; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then
      if [ -z "$newest" ] || [ "$candidate" -nt "$newest" ]; then newest=$candidate; fi
    fi
  done
  if [ -n "$newest" ]; then
    printf '%s\n' "$newest"
    exit 0
  fi
done
)";
constexpr std::chrono::milliseconds kExitPollInterval{5};

core::Json not_found() {
  core::Json answer = core::Json::object();
  answer["detail"] = std::string(kBlenderNotFoundText);
  answer["executable"] = nullptr;
  return answer;
}

}  // namespace

// The order of the pushes is the order of preference, since the script stops at its first match;
// release folders count only when no candidate matched.
BlenderProbe blender_probe_for(const platform::EnvLookup& env, std::chrono::milliseconds limit) {
  BlenderProbe probe{std::filesystem::path(platform::kProbeShell), {}, {}, limit};
  if (auto search_path = env("PATH")) {
    std::string_view rest = *search_path;
    while (true) {
      const auto colon = rest.find(':');
      const std::filesystem::path dir(rest.substr(0, colon));
      // Relative and empty entries are skipped: "/usr/bin::tools" yields one candidate, in
      // /usr/bin.
      if (dir.is_absolute()) probe.candidates.push_back(dir / platform::kBlenderExecutable);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (auto path : platform::kBlenderSystemPaths) probe.candidates.emplace_back(path);
  std::optional<std::filesystem::path> home;
  if (auto value = env("HOME"); value && std::filesystem::path(*value).is_absolute()) home = *value;
  std::optional<std::filesystem::path> data_home;
  // A relative XDG_DATA_HOME counts as unset, and HOME=/home/u then gives /home/u/.local/share.
  // With neither usable, the data home places are left out.
  if (auto value = env("XDG_DATA_HOME"); value && std::filesystem::path(*value).is_absolute()) {
    data_home = *value;
  } else if (home) {
    data_home = *home / ".local/share";
  }
  if (data_home) {
    for (auto path : platform::kBlenderDataHomePaths) probe.candidates.push_back(*data_home / path);
  }
  if (home) {
    for (auto path : platform::kBlenderHomePaths) probe.candidates.push_back(*home / path);
  }
  for (auto folder : platform::kBlenderReleaseFolders) probe.release_folders.emplace_back(folder);
  if (home) {
    for (auto folder : platform::kBlenderHomeReleaseFolders) probe.release_folders.push_back(*home / folder);
  }
  return probe;
}

core::Result<core::Json> locate_blender(platform::ProcessTree& tree, const BlenderProbe& probe) {
  const core::Deadline deadline(probe.limit);
  platform::DuplexChildSpec spec;
  spec.kind = platform::ChildKind::blender;
  spec.program = probe.shell;
  // With -c, the argument after the script becomes $0, so this name keeps the first candidate from
  // being taken for it.
  spec.arguments = {"-c", std::string(kProbeScript), "velmora-blender-probe"};
  for (const auto& candidate : probe.candidates) spec.arguments.push_back(candidate.string());
  spec.arguments.emplace_back("--");
  for (const auto& folder : probe.release_folders) spec.arguments.push_back(folder.string());
  spec.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  auto child = platform::DuplexChild::start(tree, spec);
  VELMORA_TRY(child);

  std::string output;
  LineReader reader(**child);
  while (true) {
    // Each read gets only the time still left: of a 3 s limit, 2 s spent on one line leave 1 s for
    // the rest.
    auto next = reader.next_line(deadline.left());
    if (next.outcome == LineReader::Outcome::line) {
      // The line break is put back, so a path that itself contains one stays whole.
      output.append(next.text).push_back('\n');
      continue;
    }
    if (next.outcome == LineReader::Outcome::ended) break;
    if (next.outcome == LineReader::Outcome::failed) return core::fail(std::move(next.text));
    return core::fail(std::string(kBlenderProbeTimedOutText));  // dropping the child ends it
  }
  // The end of the output does not mean that the process has exited, and its status is needed
  // below.
  while ((*child)->running()) {
    if (deadline.expired()) return core::fail(std::string(kBlenderProbeTimedOutText));
    std::this_thread::sleep_for(kExitPollInterval);
  }
  const auto status = (*child)->exit_status();
  // The script also ends with success when it finds nothing, so a failing status means that the
  // probe itself went wrong, not that Blender is missing.
  if (!status || !status->success()) return core::fail(std::string(kBlenderProbeFailedText));

  const std::string text(core::trim_unicode(core::utf8_lossy(output)));
  const std::filesystem::path found(text);
  std::error_code ec;
  // Empty output is the usual "nothing found"; a path that is relative or no longer a regular file
  // gets the same answer.
  if (text.empty() || !found.is_absolute() || !std::filesystem::is_regular_file(found, ec)) return not_found();
  core::Json answer = core::Json::object();
  answer["executable"] = text;
  return answer;
}

}  // namespace velmora::harness
