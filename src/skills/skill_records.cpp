/*
 * Converts the skill records to and from JSON through their JsonRecord tables, and summarises how
 * a new file list differs from an installed version.
 */
#include "skills/skill_records.hpp"

#include "core/json/record.hpp"

namespace velmora::skills {

std::string package_file_text(const Package& package) {
  return core::write_json(core::encode_json(package), core::JsonStyle::Pretty);
}

std::string installed_file_text(const Installed& installed) {
  return core::write_json(core::encode_json(installed), core::JsonStyle::Pretty);
}

core::Result<Package> read_package_file(std::string_view text) { return core::decode_json_text<Package>(text); }

core::Result<Installed> read_installed_file(std::string_view text) { return core::decode_json_text<Installed>(text); }

core::Json package_json(const Package& package) { return core::encode_json(package); }

core::Json installed_json(const Installed& installed) { return core::encode_json(installed); }

core::Json serialize_skill_file_excerpt(const std::vector<ResourceExcerpt>& hits) { return core::encode_json(hits); }

// Matches files by path and compares blob ids; size and sha256 play no part. With new files a
// (blob 2) and b against installed a (blob 1) and c, it counts b as added, a as changed and c as
// removed. A renamed file therefore shows up as one added and one removed, and an empty new list
// counts every installed file as removed.
std::string describe_skill_version_changes(const std::vector<FileEntry>& new_files, const Package& installed) {
  std::size_t added = 0, changed = 0, removed = 0;
  for (const FileEntry& entry : new_files) {
    bool same_path = false, other_blob = false;
    for (const FileEntry& old : installed.files) {
      if (old.path != entry.path) continue;
      same_path = true;
      other_blob = other_blob || old.blob != entry.blob;
    }
    if (!same_path) ++added;
    if (other_blob) ++changed;
  }
  for (const FileEntry& old : installed.files) {
    bool kept = false;
    for (const FileEntry& entry : new_files) kept = kept || entry.path == old.path;
    if (!kept) ++removed;
  }
  return "旧版本：" + installed.commit + "\n文件变化：新增 " + std::to_string(added) + " / 改动 " +
         std::to_string(changed) + " / 删除 " + std::to_string(removed) + "\n";
}

}  // namespace velmora::skills
