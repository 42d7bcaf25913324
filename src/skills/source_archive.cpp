/*
 * Turns a source ZIP held in memory into a JSON tree listing of the skill folders inside it. A
 * first pass over the entries checks the common top folder and collects the folders that hold a
 * SKILL.md; a second pass checks, reads and hashes what lies below them. The first pass must
 * finish before the second, since a skill's files can precede its SKILL.md in the archive. Any
 * failure ends the call without a partial listing.
 */
#include "skills/source_archive.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "archive/zip_reader.hpp"
#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sha1.hpp"
#include "skills/skill_checks.hpp"

namespace velmora::skills {
namespace {

constexpr std::size_t kMaxArchiveEntries = 65'000;
constexpr std::uint64_t kMaxListedFileBytes = 2 * 1024 * 1024;
// Counts the files of all listed candidates together, not of one skill.
constexpr std::uint64_t kMaxListedTotalBytes = 48 * 1024 * 1024;

// The Unix mode of an entry made on Unix that records one.
std::optional<std::uint32_t> unix_mode(const archive::ZipEntry& entry) {
  // Unix hosts keep the mode in the upper 16 bits: 0x81A40000 shifted by 16 is 0x81A4, octal
  // 0100644, a regular file. Other hosts use the field differently, so no mode is taken from them.
  if (entry.host_system != archive::kZipHostUnix) return std::nullopt;
  const std::uint32_t mode = entry.external_attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

}  // namespace

std::string git_blob_id(std::string_view content) {
  std::string object = "blob " + std::to_string(content.size());
  // Added as a character because a zero byte in a string literal would end the appended text. For
  // "hi" the hashed object is "blob 2", the zero byte and "hi", 9 bytes in all.
  object.push_back('\0');
  object.append(content);
  return core::to_hex_lower(core::sha1(core::byte_span(object)));
}

core::Result<core::Json> read_skill_zip_directory(std::string_view bytes, std::string_view expected_commit,
                                                  std::string_view requested_directory,
                                                  const std::atomic<bool>& cancelled) {
  archive::MemorySource source(bytes);
  auto opened = archive::ZipReader::open(source);
  if (!opened) return core::fail("源码 ZIP 无效：" + opened.error().message);
  const archive::ZipReader& zip = *opened;
  const auto& entries = zip.entries();
  {
    // The views point into the reader's entries, and raw names are compared byte for byte.
    std::unordered_set<std::string_view> names;
    for (const auto& entry : entries)
      if (!names.insert(entry.raw_name).second) return core::fail("源码 ZIP 无效：duplicate entry name " + entry.name);
  }
  // Git writes the commit id into the comment of a ZIP it makes from a commit, which ties the
  // archive to the pinned version.
  if (zip.comment() != expected_commit) return core::fail(std::string("源码包提交号与所选版本不符"));
  if (entries.size() > kMaxArchiveEntries) return core::fail(std::string("公开源码包文件数量过多"));
  if (entries.empty()) return core::fail(std::string("源码包为空"));

  const std::string& first = entries.front().name;
  // "repo-abc/README.md" gives "repo-abc". A first name without a slash is taken whole and then
  // fails the root check below.
  const std::string top = first.substr(0, first.find('/'));
  const std::string prefix = top + "/";

  std::unordered_set<std::string> candidates;
  for (const auto& entry : entries) {
    // The slash in the prefix matters: "repo-abcd/x" does not belong to "repo-abc/". Passing here
    // also makes the later substr calls valid for each entry.
    if (entry.name.size() <= top.size() || !entry.name.starts_with(prefix))
      return core::fail(std::string("源码包根目录不一致"));
    const std::string_view relative = std::string_view(entry.name).substr(prefix.size());
    if (relative == ".gitmodules") return core::fail(std::string("此仓库包含子模块，需在 API 额度恢复后检查完整文件树"));
    std::optional<std::string> candidate;
    if (relative == kMainSkillFile) {
      candidate = "";
    } else if (relative.ends_with("/SKILL.md")) {
      // The trailing slash stays: "tools/pdf/SKILL.md" gives "tools/pdf/". A SKILL.md at the root
      // gives the empty candidate.
      candidate = std::string(relative.substr(0, relative.size() - kMainSkillFile.size()));
    }
    if (!candidate) continue;
    if (!requested_directory.empty()) {
      std::string_view bare = *candidate;
      while (bare.ends_with('/')) bare.remove_suffix(1);
      // Compared without trailing slashes, so the requested directory has to be given as
      // "tools/pdf".
      if (bare != requested_directory) continue;
    }
    candidates.insert(std::move(*candidate));
    if (candidates.size() > kMaxSkillCandidates) return core::fail(std::string("候选技能超过 40 个，请指定技能目录"));
  }

  core::Json::array_t tree;
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    if (cancelled.load()) return core::fail(std::string("已取消技能操作"));
    // Done for entries outside the skill folders too, so a broken one anywhere refuses the
    // archive.
    if (auto located = zip.locate_data(entry); !located) return core::fail(located.error().message);
    std::string_view relative = std::string_view(entry.name).substr(prefix.size());
    while (relative.ends_with('/')) relative.remove_suffix(1);
    if (relative.empty()) continue;
    bool listed = false;
    // The empty candidate matches every path, so a root skill lists the whole repository. The kept
    // slash stops "tools/pdf/" from matching "tools/pdf-old/a".
    for (const std::string& candidate : candidates) listed = listed || relative.starts_with(candidate);
    if (!listed) continue;

    // The path is checked as seen from the requested directory: "tools/pdf/a/b.txt" becomes
    // "a/b.txt". Without a requested directory the full path is checked.
    std::string_view checked = relative;
    if (checked.starts_with(requested_directory)) checked.remove_prefix(requested_directory.size());
    while (checked.starts_with('/')) checked.remove_prefix(1);
    VELMORA_TRY(check_package_path(checked));

    const auto mode = unix_mode(entry);
    if (mode) {
      const std::uint32_t type = *mode & 0170000;
      // The mask leaves the file type: none recorded, folder or regular file pass. A link with
      // mode 0120777 gives 0120000 and is refused.
      if (type != 0 && type != 0040000 && type != 0100000)
        return core::fail("包内特殊文件不支持：" + std::string(relative));
    }
    const std::string path(relative);
    if (entry.is_directory()) {
      tree.push_back(core::Json{{"type", "tree"}, {"path", path}});
      continue;
    }
    // Tested before the addition, because an unsigned sum would wrap round and slip under the
    // limit.
    if (entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - total)
      return core::fail(std::string("源码大小溢出"));
    total += entry.uncompressed_size;
    if (entry.uncompressed_size > kMaxListedFileBytes || total > kMaxListedTotalBytes)
      return core::fail(std::string("技能包超过预览大小限制"));
    // Read only after the limits passed, with the declared size as the most the reader may return.
    auto content = zip.read_entry(entry, entry.uncompressed_size);
    if (!content) {
      // The reader reports a body that runs past or stops short of its
      // declared size as its own kinds; both mean the same here.
      const auto kind = content.error().kind;
      if (kind == archive::ZipErrorKind::SizeMismatch || kind == archive::ZipErrorKind::TooLarge)
        return core::fail(std::string("源码文件大小不符"));
      return core::fail(content.error().message);
    }
    if (content->size() != entry.uncompressed_size) return core::fail(std::string("源码文件大小不符"));
    // Any execute bit counts, and an entry without a mode is listed as "100644".
    const bool executable = mode && (*mode & 0111) != 0;
    tree.push_back(core::Json{{"type", "blob"},
                              {"mode", executable ? "100755" : "100644"},
                              {"sha", git_blob_id(*content)},
                              {"path", path},
                              {"size", entry.uncompressed_size}});
  }
  // With no candidate the tree is empty and the call still succeeds; the caller has to handle
  // that.
  return core::Json{{"tree", std::move(tree)}, {"truncated", false}};
}

}  // namespace velmora::skills
