#pragma once
// The rules a skill package and the skills folder are held to: the path rule
// for every file inside a package, the guard against links in the store,
// package ids, the front matter of SKILL.md, the compatibility classification,
// and the small text helpers of resource search and GitHub addresses.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "skills/skill_records.hpp"

namespace velmora::skills {

inline constexpr std::string_view kMainSkillFile = "SKILL.md";
// Skill directories one preview or source archive may offer.
inline constexpr std::size_t kMaxSkillCandidates = 40;

// Set from another thread when the user cancels a request.
using CancelFlag = std::atomic<bool>;

// "已取消技能操作" once the flag is set.
core::Result<void> check_cancelled(const CancelFlag& cancelled);
// Exactly 40 hex digits, else "需要固定的 40 位 commit".
core::Result<void> require_pinned_commit(std::string_view text);

// "不安全的包内路径：{path}" unless the path is 1..240 bytes of safe components.
core::Result<void> check_package_path(std::string_view path);
// Refuses a path when it, or any existing ancestor, is a symbolic link.
core::Result<void> ensure_no_reparse_points(const std::filesystem::path& path);

// "github-" + the first 32 hex digits of SHA-256(lower(repository) "\n" directory).
std::string skill_package_id(std::string_view repository, std::string_view directory);
core::Result<void> validate_skill_package_id(std::string_view id);

struct FrontMatter {
  std::string name;
  std::string description;
};
FrontMatter parse_skill_front_matter(std::string_view text, std::string_view fallback_name);

Compatibility check_skill_compatibility(std::string_view skill_text, const std::vector<FileEntry>& files);
bool is_searchable_resource(std::string_view path);
// Nothing for SPDX's "NOASSERTION"; anything else as it is.
std::optional<std::string> is_noassertion_spdx(std::optional<std::string> spdx);
// Form encoding of one URL path segment, spaces as "%20".
std::string encode_path_segment(std::string_view segment);
// Each '/'-separated segment encoded, joined with '/'.
std::string encode_path(std::string_view path);
// Directories of a tree listing that hold a SKILL.md (only `requested` when
// it is not empty), in listing order.
std::vector<std::string> skill_directories_in_tree(const core::Json::array_t& entries, std::string_view requested);
const FileEntry* find_main_skill_file(const std::vector<FileEntry>& files);
// Runs of Unicode letters, digits and '-'.
std::vector<std::string> search_terms(std::string_view text);
// The characters U+4E00..U+9FFF of the text, each as UTF-8.
std::vector<std::string> cjk_ideographs(std::string_view text);

}  // namespace velmora::skills
