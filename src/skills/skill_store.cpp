/*
 * Keeps installed skills on disk as one JSON record per id plus a folder per commit, and checks
 * content against recorded hashes when it is read back. commit_skill_version fills a staging
 * folder, moves it to its version folder and saves the record last. Saving replaces the record by
 * way of a pending and a backup file, and loading falls back on that backup. Listing and
 * single-file reads both go through load_installed_skill and so share its identity and hash
 * checks.
 */
#include "skills/skill_store.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "skills/skill_checks.hpp"

namespace velmora::skills {
namespace fs = std::filesystem;
namespace {

core::Result<std::string> read_whole(const fs::path& path, const platform::KeptFromChildren& kept) {
  auto bytes = storage::read_file_bytes(path, kept);
  if (!bytes) return core::fail(platform::os_error_text(bytes.error()));
  return std::move(*bytes);
}

// The size of a regular file (links are refused before this is asked).
core::Result<std::uint64_t> stored_file_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  return static_cast<std::uint64_t>(size);
}

core::Result<void> write_file(const fs::path& path, std::string_view bytes, const platform::KeptFromChildren& kept,
                              core::Random& random) {
  // Package paths can be nested, such as "docs/a.md", so the parent folders are made before the
  // file.
  if (auto made = storage::create_folders(path.parent_path(), kept); !made) return made;
  return storage::replace_file_durably(path, core::byte_span(bytes), "文件路径无效", random, kept);
}

// Only the last extension changes, so the .json, .pending and .backup names of one record share a
// stem and a folder.
fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

}  // namespace

// Hashes are compared as plain strings throughout, so a stored hash matches only in lower-case
// hex.
std::string sha256_hex(std::string_view bytes) { return core::to_hex_lower(core::sha256(core::byte_span(bytes))); }

core::Result<fs::path> skill_record_path(const fs::path& root, std::string_view id) {
  // The id is checked before it becomes part of a path; the same order holds in skill_version_dir.
  VELMORA_TRY(validate_skill_package_id(id));
  return root / "records" / (std::string(id) + ".json");
}

// Success does not mean the version is installed: commit_skill_version asks for this path before
// the folder exists.
core::Result<fs::path> skill_version_dir(const fs::path& root, std::string_view id, std::string_view commit) {
  VELMORA_TRY(validate_skill_package_id(id));
  VELMORA_TRY(require_pinned_commit(commit));
  fs::path dir = root / "packages" / std::string(id) / std::string(commit);
  VELMORA_TRY(ensure_no_reparse_points(dir));
  return dir;
}

core::Result<Package> read_version_manifest(const fs::path& version_dir, std::string_view corrupt_text,
                                            const platform::KeptFromChildren& kept) {
  auto text = read_whole(version_dir / "manifest.json", kept);
  VELMORA_TRY(text);
  auto package = read_package_file(*text);
  // Only content that fails to parse gets the caller's text; a failed read keeps the system's
  // message.
  if (!package) return core::fail(std::string(corrupt_text));
  return package;
}

core::Result<Installed> load_installed_skill(const fs::path& root, std::string_view id,
                                             const platform::KeptFromChildren& kept) {
  auto record_path = skill_record_path(root, id);
  VELMORA_TRY(record_path);
  VELMORA_TRY(ensure_no_reparse_points(*record_path));
  auto bytes = storage::read_file_bytes(*record_path, kept);
  // A save interrupted between its two renames leaves no .json, only the previous record as
  // .backup, which is read instead.
  if (!bytes) bytes = storage::read_file_bytes(with_extension(*record_path, ".backup"), kept);
  if (!bytes) return core::fail(std::string("技能未安装"));
  auto record = read_installed_file(*bytes);
  if (!record) return core::fail(std::string("技能安装记录损坏"));
  const Package& package = record->package;
  // The id must match twice: as stored, and as derived from repository and directory. A record
  // copied under another id's file name is refused here.
  if (package.id != id || skill_package_id(package.repository, package.directory) != id)
    return core::fail(std::string("技能来源标识校验失败"));
  VELMORA_TRY(require_pinned_commit(package.commit));
  auto dir = skill_version_dir(root, id, package.commit);
  VELMORA_TRY(dir);
  const FileEntry* main_file = find_main_skill_file(package.files);
  // Without a main file in the package there is nothing to verify, and the record goes back with
  // the compatibility it was stored with.
  if (!main_file) return record;
  const fs::path skill_file = *dir / "files" / "SKILL.md";
  VELMORA_TRY(ensure_no_reparse_points(skill_file));
  auto size = stored_file_size(skill_file);
  VELMORA_TRY(size);
  // The size is asked before the content is read, so an oversized file is refused without being
  // loaded. Exactly 2 MiB still passes.
  if (*size > kMaxStoredFileBytes) return core::fail(std::string("本地 SKILL.md 超限"));
  auto text = read_whole(skill_file, kept);
  VELMORA_TRY(text);
  // A missing hash counts as a mismatch, and testing it first keeps the empty optional from being
  // dereferenced.
  if (!main_file->sha256 || sha256_hex(*text) != *main_file->sha256)
    return core::fail(std::string("本地 SKILL.md 校验失败"));
  if (!core::is_valid_utf8(*text)) return core::fail(std::string("SKILL.md 必须是 UTF-8"));
  // Compatibility is worked out afresh from the verified text, replacing the stored value.
  record->package.compatibility = check_skill_compatibility(*text, package.files);
  return record;
}

core::Result<void> save_installed_skill(const fs::path& root, const Installed& record,
                                        const platform::KeptFromChildren& kept, core::Random& random) {
  auto path = skill_record_path(root, record.package.id);
  VELMORA_TRY(path);
  VELMORA_TRY(ensure_no_reparse_points(*path));
  if (auto made = storage::create_folders(path->parent_path(), kept); !made) return made;
  const fs::path pending = with_extension(*path, ".pending");
  const fs::path backup = with_extension(*path, ".backup");
  // The pending record is written and flushed before anything is renamed.
  if (auto written = storage::replace_file_durably(pending, core::byte_span(installed_file_text(record)),
                                                   "文件路径无效", random, kept);
      !written)
    return written;
  std::error_code ec;
  // When the .json is absent, an existing backup is left alone here, because it may be the only
  // good record until the new one is in place.
  if (fs::exists(*path, ec)) {
    // remove returns false without an error when the file is already gone, so only a real error
    // stops the save.
    if (fs::exists(backup, ec) && !fs::remove(backup, ec) && ec) return core::fail(platform::os_error_text(ec));
    // From here until the next rename the old record exists only as .backup, the name
    // load_installed_skill tries second.
    if (const auto moved = platform::rename_replacing(*path, backup)) return core::fail(platform::os_error_text(moved));
  }
  if (const auto renamed = platform::rename_replacing(pending, *path)) {
    // Puts the old record back if the new one could not take its place; the caller still gets the
    // first error.
    if (fs::exists(backup, ec)) (void)platform::rename_replacing(backup, *path);
    return core::fail(platform::os_error_text(renamed));
  }
  // The new record is already in place, so a failure to remove the backup does not fail the save.
  // The next save clears a leftover one.
  fs::remove(backup, ec);
  (void)platform::sync_directory(path->parent_path());
  return {};
}

core::Result<std::vector<Installed>> list_installed_skills(const fs::path& root,
                                                           const platform::KeptFromChildren& kept) {
  VELMORA_TRY(ensure_no_reparse_points(root));
  const fs::path records = root / "records";
  std::error_code ec;
  (void)fs::symlink_status(records, ec);
  // A missing records folder means that nothing was installed yet, which is an empty list and not
  // an error.
  if (ec) return std::vector<Installed>{};
  VELMORA_TRY(ensure_no_reparse_points(records));
  // A set, so an id with both a .json and a .backup is loaded once. An id with only a .backup
  // still appears.
  std::set<std::string> stems;
  fs::directory_iterator it(records, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(platform::os_error_text(ec));
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Skips names without a stem, such as ".json" with its dot at 0. The last dot of ".." is at 1,
    // hence its own test. "abc.json" has its dot at 3 and gives the stem "abc".
    if (name == ".." || dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension != "json" && extension != "backup") continue;
    const std::string stem = name.substr(0, dot);
    if (core::is_valid_utf8(stem)) stems.insert(stem);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is picked up here.
  if (ec) return core::fail(platform::os_error_text(ec));
  std::vector<Installed> out;
  for (const std::string& stem : stems) {
    auto record = load_installed_skill(root, stem, kept);
    // One record that fails to load fails the whole listing; no partial list is returned.
    VELMORA_TRY(record);
    out.push_back(std::move(*record));
  }
  // The set gave the ids in ascending order, and a stable sort keeps that order among skills with
  // equal names.
  std::stable_sort(out.begin(), out.end(),
                   [](const Installed& a, const Installed& b) { return a.package.name < b.package.name; });
  return out;
}

core::Result<std::string> read_installed_skill_file(const fs::path& root, std::string_view id, std::string_view version,
                                                    std::string_view path, const platform::KeptFromChildren& kept) {
  VELMORA_TRY(ensure_no_reparse_points(root));
  VELMORA_TRY(check_package_path(path));
  auto record = load_installed_skill(root, id, kept);
  VELMORA_TRY(record);
  // Any version in the record can be read, not just the current one, but only while the skill is
  // enabled.
  if (!record->enabled || std::find(record->versions.begin(), record->versions.end(), version) == record->versions.end())
    return core::fail(std::string("技能已禁用或指定版本未安装"));
  auto dir = skill_version_dir(root, id, version);
  VELMORA_TRY(dir);
  // The record's package describes the current commit only, so the hash for the asked version has
  // to come from that version's own manifest.
  auto manifest = read_version_manifest(*dir, "版本清单损坏", kept);
  VELMORA_TRY(manifest);
  const auto entry = std::find_if(manifest->files.begin(), manifest->files.end(),
                                  [&](const FileEntry& file) { return file.path == path; });
  if (entry == manifest->files.end()) return core::fail(std::string("路径不在技能包清单中"));
  const fs::path file = *dir / "files" / std::string(path);
  VELMORA_TRY(ensure_no_reparse_points(file));
  auto size = stored_file_size(file);
  VELMORA_TRY(size);
  if (*size > kMaxStoredFileBytes) return core::fail(std::string("本地资源超限"));
  auto bytes = read_whole(file, kept);
  VELMORA_TRY(bytes);
  if (!entry->sha256 || sha256_hex(*bytes) != *entry->sha256)
    return core::fail(std::string("本地资源校验失败，请重新安装固定版本"));
  if (!core::is_valid_utf8(*bytes))
    return core::fail(std::string("该资源为二进制文件，不可作为文本上下文读取（原文件已保留）"));
  return bytes;
}

// staged is a copy, so hashes and install time are filled in without touching the caller's
// package. source, cancelled and clock are dereferenced unchecked and must be set; inspected_texts
// may be null only if the package has no main file.
core::Result<Installed> commit_skill_version(StagedVersion staged, const platform::KeptFromChildren& kept,
                                             core::Random& random) {
  Package& package = staged.package;
  SkillSource& source = *staged.source;
  source.report_progress(0, package.total_bytes);
  std::uint64_t done = 0;
  for (FileEntry& entry : package.files) {
    VELMORA_TRY(check_cancelled(*staged.cancelled));
    auto bytes = source.download_skill_raw_file(package.repository, package.commit, package.directory, entry,
                                                *staged.cancelled);
    VELMORA_TRY(bytes);
    if (entry.path == kMainSkillFile) {
      const auto inspected = staged.inspected_texts ? staged.inspected_texts->find(staged.id)
                                                    : std::map<std::string, std::string>::const_iterator();
      // The null test comes first, so the default-made iterator is never compared with anything.
      if (!staged.inspected_texts || inspected == staged.inspected_texts->end())
        return core::fail(std::string("预览内容丢失"));
      if (*bytes != inspected->second) return core::fail(std::string("下载的 SKILL.md 与用户检查快照不一致"));
    }
    const fs::path target = staged.staging / "files" / entry.path;
    VELMORA_TRY(ensure_no_reparse_points(target));
    VELMORA_TRY(write_file(target, *bytes, kept, random));
    entry.sha256 = sha256_hex(*bytes);
    // Progress adds the listed size, not the number of bytes received.
    done += entry.size;
    source.report_progress(done, package.total_bytes);
  }
  package.installed_at = staged.clock->now_unix_millis();
  // Written after the loop because it carries the hashes the loop has just filled in.
  VELMORA_TRY(write_file(staged.staging / "manifest.json", package_file_text(package), kept, random));
  // The last point at which cancelling has an effect; placing the version and saving the record
  // then run through.
  VELMORA_TRY(check_cancelled(*staged.cancelled));

  auto version_dir = skill_version_dir(staged.root, staged.id, package.commit);
  VELMORA_TRY(version_dir);
  // Only the parent is made: the version folder itself has to be absent for the move below.
  VELMORA_TRY(storage::create_folders(version_dir->parent_path(), kept));
  std::error_code ec;
  if (!fs::exists(*version_dir, ec)) {
    // One rename brings in manifest and files together, so the version folder does not appear half
    // filled.
    if (const auto moved = platform::rename_no_replace(staged.staging, *version_dir))
      return core::fail(platform::os_error_text(moved));
  } else {
    // A version already on disk is reused only when it holds exactly this content.
    auto existing = read_version_manifest(*version_dir, "已有版本清单损坏", kept);
    VELMORA_TRY(existing);
    // Equal counts, with each new entry found in the old manifest below, rule out extra files in
    // the old one.
    if (existing->files.size() != package.files.size()) return core::fail(std::string("已有版本文件清单不一致"));
    for (const FileEntry& entry : package.files) {
      const fs::path file = *version_dir / "files" / entry.path;
      VELMORA_TRY(ensure_no_reparse_points(file));
      const bool listed = std::any_of(existing->files.begin(), existing->files.end(), [&](const FileEntry& old) {
        return old.path == entry.path && old.sha256 == entry.sha256;
      });
      auto bytes = read_whole(file, kept);
      VELMORA_TRY(bytes);
      if (!listed || !entry.sha256 || sha256_hex(*bytes) != *entry.sha256)
        return core::fail(std::string("已有版本内容损坏，未覆盖正在使用的版本"));
    }
  }
  // An update keeps the user's enabled setting and the earlier versions; a first install starts
  // enabled. With versions A and commit B the list becomes A, B; installing A again leaves the
  // list as it is.
  Installed record{package, staged.current ? staged.current->enabled : true,
                   staged.current ? staged.current->versions : std::vector<std::string>{}};
  if (std::find(record.versions.begin(), record.versions.end(), package.commit) == record.versions.end())
    record.versions.push_back(package.commit);
  VELMORA_TRY(save_installed_skill(staged.root, record, kept, random));
  return record;
}

}  // namespace velmora::skills
