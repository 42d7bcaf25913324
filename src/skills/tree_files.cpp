/*
 * Filters a tree listing down to the files below one directory and refuses the whole candidate at
 * the first entry that breaks a rule. Paths come out relative to that directory and in listing
 * order. Two lower-cased collections, one of path prefixes and one of files, find names that would
 * collide on a file system that ignores letter case.
 */
#include "skills/tree_files.hpp"

#include <limits>
#include <map>
#include <set>

#include "core/text_case.hpp"
#include "skills/skill_checks.hpp"

namespace velmora::skills {
namespace {

// The refusal text below spells out these three limits, so the two have to change together.
constexpr std::size_t kMaxFiles = 512;
constexpr std::uint64_t kMaxFileBytes = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxPackageBytes = 24 * 1024 * 1024;

// The files of one candidate directory, every tree rule applied.
}  // namespace

core::Result<std::vector<FileEntry>> list_candidate_files(const core::Json::array_t& tree, const std::string& directory,
                                                     std::uint64_t& total) {
  // The slash keeps "tools/pdf" from taking in "tools/pdf-old/a". An empty directory takes the
  // whole tree.
  const std::string prefix = directory.empty() ? std::string() : directory + "/";
  std::vector<FileEntry> files;
  std::map<std::string, std::string> spelled_prefixes;  // lower-cased prefix -> first spelling
  std::set<std::string> lowered_files;
  total = 0;
  for (const core::Json& entry : tree) {
    const std::string* path = core::json_find_string(entry, "path");
    if (!path) return core::fail(std::string("文件树路径无效"));
    if (!path->starts_with(prefix) || path->size() <= prefix.size()) continue;
    const std::string relative = path->substr(prefix.size());
    VELMORA_TRY(check_package_path(relative));
    // Visits each leading part and then the full path: "docs/a.png" gives "docs" and "docs/a.png".
    // If "docs" was seen first, a later "Docs/b" finds it under the same key with another spelling
    // and is refused.
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
      const std::string spelled = relative.substr(0, end);
      const auto [place, inserted] = spelled_prefixes.try_emplace(core::unicode_lower(spelled), spelled);
      if (!inserted && place->second != spelled) return core::fail("包内目录大小写冲突：" + relative);
      if (end == std::string::npos) break;
    }
    const std::string* type = core::json_find_string(entry, "type");
    if (type && *type == "tree") continue;
    const std::string* mode = core::json_find_string(entry, "mode");
    if (!type || *type != "blob" || !mode || (*mode != "100644" && *mode != "100755"))
      return core::fail("包内符号链接、子模块或特殊文件不支持：" + relative);
    // Also refuses the same file listed twice with equal spelling, which the prefix check lets
    // through.
    if (!lowered_files.insert(core::unicode_lower(relative)).second) return core::fail("包内路径大小写冲突：" + relative);
    const auto size = entry.find("size");
    const bool non_negative = size != entry.end() && size->is_number_integer() &&
                              (size->is_number_unsigned() || size->get<std::int64_t>() >= 0);
    if (!non_negative) return core::fail(std::string("文件大小缺失"));
    const std::uint64_t bytes = size->get<std::uint64_t>();
    if (bytes > std::numeric_limits<std::uint64_t>::max() - total) return core::fail(std::string("文件总量溢出"));
    total += bytes;
    // The count is tested before the file is added, so 512 files pass and the next is refused.
    if (bytes > kMaxFileBytes || total > kMaxPackageBytes || files.size() >= kMaxFiles)
      return core::fail(std::string("技能包超限：单文件 2MiB / 总量 24MiB / 512 文件"));
    const std::string* sha = core::json_find_string(entry, "sha");
    if (!sha) return core::fail(std::string("blob 缺少校验标识"));
    VELMORA_TRY(require_pinned_commit(*sha));
    // The SHA-256 stays empty until the content is downloaded.
    files.push_back(FileEntry{relative, *sha, bytes, std::nullopt});
  }
  // Needs the full file set, since "a" may be listed after "a/b". For "a/b/c" it looks up "a/b"
  // and then "a"; the slash > 0 test keeps slash - 1 from wrapping.
  for (const FileEntry& file : files) {
    for (auto slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.path.rfind('/', slash - 1)) {
      if (lowered_files.contains(core::unicode_lower(file.path.substr(0, slash))))
        return core::fail(std::string("文件与目录路径冲突"));
    }
  }
  return files;
}

}  // namespace velmora::skills
