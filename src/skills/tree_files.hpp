#pragma once
// The files one skill directory of a tree listing would install: every entry
// below it, refused on unsafe paths, letter-case clashes, links, submodules
// and other special entries, paths that are file and folder at once, and
// packages past 512 files, 2 MiB a file or 24 MiB in all.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "skills/skill_records.hpp"

namespace velmora::skills {

// `total` receives the sum of the listed sizes.
core::Result<std::vector<FileEntry>> list_candidate_files(const core::Json::array_t& tree, const std::string& directory,
                                                          std::uint64_t& total);

}  // namespace velmora::skills
