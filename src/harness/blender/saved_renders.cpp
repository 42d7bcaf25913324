/*
 * Reads the stored JSON of a tool call and decides whether it was a successful Blender run, then
 * picks the reported file paths out of its printed text. The paths are only what the output
 * claims; nothing here touches the file system. The remaining functions validate the file names a
 * review asks for and match renders against them.
 */
#include "harness/blender/saved_renders.hpp"

#include <algorithm>

#include "core/control_characters.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace velmora::harness {
namespace {

constexpr std::string_view kSavedPrefix = "Saved: ";
constexpr std::string_view kSavedInLine = "| Saved: ";

bool is_true(const core::Json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

std::optional<std::string> finished_blender_output(std::string_view arguments_json, std::string_view result_json) {
  const auto arguments = core::parse_json(arguments_json);
  if (!arguments || !arguments->is_object()) return std::nullopt;
  const auto* operation = core::json_find(*arguments, "operation");
  const auto* command = core::json_find(*arguments, "command");
  if (!operation || !operation->is_string() || operation->get<std::string>() != "run") return std::nullopt;
  // A plain substring search regardless of case, so the word may stand anywhere in the command,
  // even within a path.
  if (!command || !command->is_string() || command->get<std::string>().empty() ||
      core::ascii_lower(command->get<std::string>()).find("blender") == std::string::npos) {
    return std::nullopt;
  }
  const auto result = core::parse_json(result_json);
  if (!result || !result->is_object()) return std::nullopt;
  const auto* exit_code = core::json_find(*result, "exitCode");
  // The exit code must be present and a JSON integer; a missing code, 0.0 or "0" does not count as
  // success.
  if (!exit_code || !exit_code->is_number_integer() || exit_code->get<std::int64_t>() != 0) return std::nullopt;
  // Unlike the exit code, this flag may be missing: only a literal true rejects the run, and the
  // same goes for "denied" below.
  if (is_true(core::json_find(*result, "timedOut"))) return std::nullopt;
  const auto* sandbox = core::json_find(*result, "sandbox");
  if (sandbox && is_true(core::json_find(*sandbox, "denied"))) return std::nullopt;
  const auto* output = core::json_find(*result, "stdout");
  if (!output || !output->is_string()) return std::nullopt;
  return output->get<std::string>();
}

std::vector<SavedRender> saved_render_paths(std::string_view output) {
  std::vector<SavedRender> paths;
  while (!output.empty()) {
    const auto feed = output.find('\n');
    const std::string_view raw = output.substr(0, feed);
    // Without a further newline the rest becomes empty, which ends the loop after the last line.
    output = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    const std::string_view line = core::trim_unicode(raw);
    std::string_view reported;
    if (line.starts_with(kSavedPrefix)) {
      reported = line.substr(kSavedPrefix.size());
    } else if (const auto at = line.find(kSavedInLine); at != std::string_view::npos) {
      reported = line.substr(at + kSavedInLine.size());
    } else {
      continue;
    }
    reported = core::trim_unicode(reported);
    // Three characters are the least that leave something between the quotes, so '' is skipped.
    if (reported.size() < 3 || reported.front() != reported.back() ||
        (reported.front() != '\'' && reported.front() != '"')) {
      continue;
    }
    const std::string_view inner = reported.substr(1, reported.size() - 2);
    if (inner.size() > kMaxReportedPathBytes || core::has_control_character(inner)) continue;
    // The index is the count before insertion and skipped lines use none up: if the second of
    // three reported lines is malformed, the others get 0 and 1.
    paths.push_back({std::string(inner), paths.size()});
  }
  return paths;
}

// An empty list passes; one bad name refuses the whole list.
core::Result<void> check_review_names(const std::vector<std::string>& names) {
  const bool bad = names.size() > kMaxReviewNames || std::ranges::any_of(names, [](const std::string& name) {
                     return name.empty() || name.size() > kMaxReviewNameBytes ||
                            name.find_first_of("/\\") != std::string::npos;
                   });
  if (bad) return core::fail(std::string(kReviewNamesText));
  return {};
}

// An empty list means no selection was made, so no render counts as unrequested. The comparison is
// exact: with "a.png" listed, "A.png" is unrequested.
bool is_unrequested_render(std::string_view file_name, const std::vector<std::string>& names) {
  return !names.empty() && std::ranges::find(names, file_name) == names.end();
}

}  // namespace velmora::harness
