#pragma once
// A repository's source archive (a ZIP of one commit, held in memory) read
// into the same tree listing the REST interface gives: proven to belong to
// the pinned commit by its comment, limited to the skill directories in it,
// every listed path checked, links and special files refused, and each file's
// git blob id computed from its content.
#include <atomic>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::skills {

// SHA-1 of "blob <decimal length>\0" followed by the content, lower-case hex:
// the id git gives the content as a blob.
std::string git_blob_id(std::string_view content);

// {"tree": [...], "truncated": false} or the first failure's text.
core::Result<core::Json> read_skill_zip_directory(std::string_view archive, std::string_view expected_commit,
                                                  std::string_view requested_directory,
                                                  const std::atomic<bool>& cancelled);

}  // namespace velmora::skills
