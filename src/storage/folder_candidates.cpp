/*
 * Gathers copies of a folder list from a directory tree, ranks them and merges them into one list.
 * collect_folder_candidates hands each matching file to read_folder_candidate_file, which keeps
 * the live folders only. sort_folder_candidates must run before merge_folder_candidates, because
 * between copies with equally good parent links the merge keeps the one it meets first. Ids and
 * parent ids are trimmed before they are compared, so the score and the merge agree on which links
 * hold. No state is kept between calls.
 */
#include "storage/folder_candidates.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {
namespace {

constexpr std::string_view kFolderFileName = "davore_folders.json";

// The unsigned case comes first so that a value above INT64_MAX is capped instead of wrapping to a
// negative number; a huge deletion time therefore still counts as above 0. Fractions, strings and
// null give none.
std::optional<std::int64_t> integer_member(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// The trimmed text of a string member that is not blank.
std::optional<std::string> trimmed_text(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Deleted folders are not filtered out here, and a repeated id collapses into one entry. Elements
// without a usable id add nothing, so no parent link can match them.
std::set<std::string> folder_ids(const core::Json& array) {
  std::set<std::string> ids;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    if (auto id = trimmed_text(element, "id")) ids.insert(std::move(*id));
  }
  return ids;
}

int parent_link_quality(const core::Json& folder, const std::set<std::string>& own_ids) {
  auto parent = trimmed_text(folder, "parentId");
  if (!parent) return 0;
  return own_ids.contains(*parent) ? 2 : 1;
}

}  // namespace

bool is_folder_value_deleted(const core::Json& folder) {
  if (!folder.is_object()) return false;
  // An integer "deletedAt" settles the matter even when it is 0: with "deletedAt": 0 and
  // "deleted_at": 5 the folder is live.
  if (auto deleted_at = integer_member(folder, "deletedAt")) return *deleted_at > 0;
  auto snake = integer_member(folder, "deleted_at");
  return snake && *snake > 0;
}

bool is_live_folder(const core::Json& folder) {
  return folder.is_object() && trimmed_text(folder, "id") && trimmed_text(folder, "name") &&
         !is_folder_value_deleted(folder);
}

std::size_t count_live_folders(const core::Json& value) {
  if (!value.is_array()) return 0;
  return static_cast<std::size_t>(std::count_if(value.begin(), value.end(), is_live_folder));
}

core::Result<std::optional<FolderCandidate>> read_folder_candidate_file(const std::filesystem::path& path,
                                                                        const platform::KeptFromChildren& kept) {
  if (!is_plain_regular_file(path)) return std::optional<FolderCandidate>();
  auto text = read_utf8_file(path, kept);
  VELMORA_TRY(text);
  auto value = core::parse_json(*text);
  // Text that does not parse counts as no candidate, unlike a failed read above, so one damaged
  // copy does not stop a search through the others.
  if (!value || !value->is_array()) return std::optional<FolderCandidate>();
  FolderCandidate candidate;
  for (const auto& folder : *value) {
    if (is_live_folder(folder)) candidate.folders.push_back(folder);
  }
  candidate.live_count = candidate.folders.size();
  if (candidate.live_count == 0) return std::optional<FolderCandidate>();
  // An unknown time becomes 0 and so loses the last tie-break in sort_folder_candidates.
  candidate.time = modified_unix_millis(path).value_or(0);
  return std::optional<FolderCandidate>(std::move(candidate));
}

core::Result<void> collect_folder_candidates(const std::filesystem::path& dir, const platform::KeptFromChildren& kept,
                                             std::vector<FolderCandidate>& out) {
  if (!is_plain_directory(dir)) return {};
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return core::fail(platform::os_error_text(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return core::fail(platform::os_error_text(error));
    const auto& path = entries->path();
    std::error_code status_error;
    // symlink_status does not follow links, so a link to a directory is not entered and cannot
    // lead the recursion round in a circle.
    const auto type = std::filesystem::symlink_status(path, status_error).type();
    if (status_error) continue;
    if (type == std::filesystem::file_type::directory) {
      // An error from a sub-folder ends the whole walk; candidates appended before it stay in
      // `out`.
      if (auto below = collect_folder_candidates(path, kept, out); !below) return below;
    } else if (path.filename() == kFolderFileName) {
      auto candidate = read_folder_candidate_file(path, kept);
      VELMORA_TRY(candidate);
      if (*candidate) out.push_back(std::move(**candidate));
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop just as a
  // finished listing does. This check tells the two apart.
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

std::int64_t folder_list_score(const core::Json& value) {
  if (!value.is_array()) return 0;
  const auto ids = folder_ids(value);
  std::int64_t linked = 0;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    if (auto parent = trimmed_text(element, "parentId"); parent && ids.contains(*parent)) ++linked;
  }
  // Three folders of which one has its parent in the list score 1 * 1000 + 3 * 100 = 1300, ahead
  // of a flat list of ten with 1000.
  return linked * 1000 + static_cast<std::int64_t>(value.size()) * 100;
}

void sort_folder_candidates(std::vector<FolderCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const FolderCandidate& a, const FolderCandidate& b) {
    const auto score_a = folder_list_score(a.folders);
    const auto score_b = folder_list_score(b.folders);
    if (score_a != score_b) return score_a > score_b;
    if (a.live_count != b.live_count) return a.live_count > b.live_count;
    return a.time > b.time;
  });
}

core::Json merge_folder_candidates(const std::vector<FolderCandidate>& ranked) {
  struct Kept {
    core::Json folder;
    int quality = 0;
  };
  std::unordered_map<std::string, Kept> kept;
  std::vector<std::string> order;
  for (const auto& candidate : ranked) {
    if (!candidate.folders.is_array()) continue;
    const auto own_ids = folder_ids(candidate.folders);
    for (const auto& folder : candidate.folders) {
      if (!folder.is_object()) continue;
      auto id = trimmed_text(folder, "id");
      if (!id) continue;
      // Quality is judged against the ids of the copy's own candidate. If the best list has "b"
      // under a parent it lacks (1) and a later list has both (2), the later "b" wins.
      const int quality = parent_link_quality(folder, own_ids);
      auto found = kept.find(*id);
      if (found == kept.end()) {
        // The id is copied into `order` before the next line moves it away. A later replacement
        // leaves `order` alone, so the folder keeps its first position.
        order.push_back(*id);
        kept.emplace(std::move(*id), Kept{folder, quality});
      } else if (quality > found->second.quality) {
        found->second = Kept{folder, quality};
      }
    }
  }
  core::Json merged = core::Json::array();
  // Each id stands in `order` once, so no folder is moved out of the map twice.
  for (const auto& id : order) merged.push_back(std::move(kept.at(id).folder));
  return merged;
}

}  // namespace velmora::storage
