#pragma once
// Telling a real folder list from an empty or damaged one, and rebuilding
// the list from the copies that backups left behind: live-folder counts,
// reading one folder file as a candidate, searching backup folders, ranking
// candidates and merging them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::storage {

// A folder list found in a file (or in the library database).
struct FolderCandidate {
  core::Json folders = core::Json::array();  // the live folders, in source order, copied unchanged
  std::size_t live_count = 0;                // never 0 in a candidate
  std::uint64_t time = 0;                    // file time in ms since 1970 (0 unknown); database: now
};

// Deleted: "deletedAt" is an integer above 0; when "deletedAt" is absent or
// not an integer, "deleted_at" decides the same way. Non-objects are live.
bool is_folder_value_deleted(const core::Json& folder);

// An object whose "id" and "name" are strings not blank after trimming, not deleted.
bool is_live_folder(const core::Json& folder);

// The number of live folders; 0 for anything but an array.
std::size_t count_live_folders(const core::Json& value);

// None when the path is missing, a folder or a symbolic link, holds no JSON
// array or no live folder; the read error's text when it cannot be read as
// UTF-8 text; otherwise the candidate of its live folders and its time.
core::Result<std::optional<FolderCandidate>> read_folder_candidate_file(const std::filesystem::path& path,
                                                                        const platform::KeptFromChildren& kept);

// Walks `dir` (when it is a folder, not a link) depth-first in listing
// order, entering sub-folders that are not links, and appends the candidate
// of every file named exactly davore_folders.json. A missing folder adds
// nothing. Errors: a folder that cannot be listed, a candidate file that
// cannot be read.
core::Result<void> collect_folder_candidates(const std::filesystem::path& dir, const platform::KeptFromChildren& kept,
                                             std::vector<FolderCandidate>& out);

// 0 for anything but an array; otherwise 100 per element plus 1000 per
// object whose trimmed "parentId" is the trimmed, non-blank "id" of an
// object of the same array.
std::int64_t folder_list_score(const core::Json& value);

// Best first, stably: by score, then live count, then time, each higher first.
void sort_folder_candidates(std::vector<FolderCandidate>& candidates);

// One array of every folder any candidate knows, keyed by trimmed "id"
// (objects without one are dropped), in order of first appearance; a later
// copy of an id replaces the kept one only when its parent link ranks
// higher (2: its parent is in its own candidate, 1: another non-blank
// parent, 0: none). `ranked` is best first.
core::Json merge_folder_candidates(const std::vector<FolderCandidate>& ranked);

}  // namespace velmora::storage
