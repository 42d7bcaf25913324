#pragma once
// What a finished Blender run left behind, read from its tool-call record:
// whether the run counts, and the files its output reported as saved.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::string_view kReviewNamesText = "最多检查两张已渲染的图片，请使用文件名。";
inline constexpr std::size_t kMaxReviewNames = 2;
inline constexpr std::size_t kMaxReviewNameBytes = 255;
inline constexpr std::size_t kMaxReportedPathBytes = 2048;

struct SavedRender {
  std::string path;   // as the output wrote it, between its quotes
  std::size_t index;  // among the paths this output reported
};

// The output ("stdout") of a `local_project` "run" whose command mentions
// Blender and that ended with exit code 0, in time and outside a sandbox
// refusal; nothing for every other record. Both texts are the record's JSON;
// anything unreadable does not count.
std::optional<std::string> finished_blender_output(std::string_view arguments_json, std::string_view result_json);

// Lines "Saved: '<path>'" (or with text before "| Saved: "), quoted with
// matching apostrophes or double quotes.
std::vector<SavedRender> saved_render_paths(std::string_view output);

// At most two names, each 1 to 255 bytes without a slash or backslash.
core::Result<void> check_review_names(const std::vector<std::string>& names);

// True when `names` is non-empty and does not hold `file_name` exactly.
bool is_unrequested_render(std::string_view file_name, const std::vector<std::string>& names);

}  // namespace velmora::harness
