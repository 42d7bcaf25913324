/*
 * Decides which names, ids and id lists the knowledge store accepts, and turns a file's record
 * into JSON and back. Nothing here touches the disk or keeps state, so the functions can be called
 * in any order. Import takes its id and extension from here, while search and removal pass their
 * id lists through the same limit.
 */
#include "knowledge/knowledge_file.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/control_characters.hpp"
#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::array<std::string_view, 12> kAcceptedExtensions = {
    "txt", "md", "markdown", "csv", "tsv", "json", "pdf", "docx", "pptx", "xlsx", "xls", "ods"};

std::string_view final_component(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// An id becomes a folder name under the base, and hex digits leave no room for separators or dots.
bool is_valid_knowledge_file_id(std::string_view id) {
  return id.size() == 32 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_knowledge_file_id(core::Random& random) { return random.hex(16); }

core::Result<std::string> knowledge_file_extension(std::string_view name) {
  const std::string_view component = final_component(name);
  const auto dot = component.rfind('.');
  // The last dot decides: `a/Report.v2.PDF` gives `pdf`, while `.pdf`, `notes` and `notes.` are
  // refused.
  if (component.empty() || component == ".." || dot == std::string_view::npos || dot == 0 ||
      dot + 1 == component.size())
    return core::fail(std::string(kUnsupportedKindText));
  std::string extension = core::ascii_lower(component.substr(dot + 1));
  if (std::ranges::find(kAcceptedExtensions, extension) == kAcceptedExtensions.end())
    return core::fail(std::string(kUnsupportedKindText));
  return extension;
}

bool is_safe_knowledge_name(std::string_view name) {
  return name.find_first_of("/\\:") == std::string_view::npos && !core::has_control_character(name);
}

core::Result<std::vector<std::string>> dedupe_knowledge_file_ids(std::span<const std::string> ids) {
  std::vector<std::string> kept;
  // Views into the caller's strings, not into `kept`, whose growth could move short strings and
  // leave the views dangling.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    // Reached only for an id not seen before, so repeats after 24 distinct ids still pass and a
    // 25th distinct one fails.
    if (kept.size() == kMaxIdsPerCommand)
      return core::fail("每次最多处理 " + std::to_string(kMaxIdsPerCommand) + " 个知识文件");
    kept.push_back(id);
  }
  return kept;
}

std::string knowledge_file_json(const KnowledgeFile& file) { return core::encode_json_text(file); }

core::Result<KnowledgeFile> parse_knowledge_file(std::string_view text) {
  return core::decode_json_text<KnowledgeFile>(text);
}

}  // namespace velmora::knowledge
