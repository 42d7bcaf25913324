#pragma once
// The records of an installed skill and their file form: a version's
// manifest (`Package` with its `FileEntry` list and `Compatibility`), the
// install record (`Installed`) and one hit of the resource search. Files are
// pretty-printed JSON in field order; readers ignore unknown keys and refuse
// repeated ones and missing required ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::skills {

struct FileEntry {
  std::string path;  // relative to the skill folder, '/'-separated
  std::string blob;  // git blob id at the pinned commit
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // set once the version is committed
};

struct Compatibility {
  std::string level;
  std::vector<std::string> notes;
  std::vector<std::string> dependencies;
  bool script_required = false;
  bool mcp_mentioned = false;
  std::uint64_t searchable_resources = 0;
};

struct Package {
  std::string id;
  std::string repository;
  std::string directory;
  std::string original_ref;
  std::string commit;
  std::string name;
  std::string description;
  std::string source_url;
  std::vector<FileEntry> files;
  std::uint64_t total_bytes = 0;
  std::string license;
  Compatibility compatibility;
  std::int64_t installed_at = 0;
};

struct Installed {
  Package package;
  bool enabled = true;
  std::vector<std::string> versions;
};

struct ResourceExcerpt {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t excerpt_end = 0;
  std::uint64_t record_end = 0;
  std::string content;
  std::string header;
  bool partial = false;
  std::uint64_t score = 0;
};

// The file form: two-space indentation, keys in field order.
std::string package_file_text(const Package& package);
std::string installed_file_text(const Installed& installed);
// Reads the file form; the reader's own text on any fault (the callers put
// their own message in its place).
core::Result<Package> read_package_file(std::string_view text);
core::Result<Installed> read_installed_file(std::string_view text);

core::Json package_json(const Package& package);
core::Json installed_json(const Installed& installed);
core::Json serialize_skill_file_excerpt(const std::vector<ResourceExcerpt>& hits);

// "旧版本：…\n文件变化：新增 a / 改动 c / 删除 r\n" for an update's confirmation.
std::string describe_skill_version_changes(const std::vector<FileEntry>& new_files, const Package& installed);

}  // namespace velmora::skills

template <>
struct velmora::core::JsonRecord<velmora::skills::FileEntry> {
  using T = velmora::skills::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{core::field("path", &T::path), core::field("blob", &T::blob),
                                            core::field("size", &T::size), core::field("sha256", &T::sha256)};
};

template <>
struct velmora::core::JsonRecord<velmora::skills::Compatibility> {
  using T = velmora::skills::Compatibility;
  static constexpr std::string_view name = "Compatibility";
  static constexpr auto fields = std::tuple{
      core::field("level", &T::level),
      core::field("notes", &T::notes),
      core::field("dependencies", &T::dependencies),
      core::field("scriptRequired", &T::script_required, core::default_if_missing),
      core::field("mcpMentioned", &T::mcp_mentioned, core::default_if_missing),
      core::field("searchableResources", &T::searchable_resources, core::default_if_missing)};
};

template <>
struct velmora::core::JsonRecord<velmora::skills::Package> {
  using T = velmora::skills::Package;
  static constexpr std::string_view name = "Package";
  static constexpr auto fields = std::tuple{
      core::field("id", &T::id),
      core::field("repository", &T::repository),
      core::field("directory", &T::directory),
      core::field("originalRef", &T::original_ref),
      core::field("commit", &T::commit),
      core::field("name", &T::name),
      core::field("description", &T::description),
      core::field("sourceUrl", &T::source_url),
      core::field("files", &T::files),
      core::field("totalBytes", &T::total_bytes),
      core::field("license", &T::license),
      core::field("compatibility", &T::compatibility),
      core::field("installedAt", &T::installed_at)};
};

template <>
struct velmora::core::JsonRecord<velmora::skills::Installed> {
  using T = velmora::skills::Installed;
  static constexpr std::string_view name = "Installed";
  static constexpr auto fields = std::tuple{core::field("package", &T::package), core::field("enabled", &T::enabled),
                                            core::field("versions", &T::versions)};
};

template <>
struct velmora::core::JsonRecord<velmora::skills::ResourceExcerpt> {
  using T = velmora::skills::ResourceExcerpt;
  static constexpr std::string_view name = "ResourceExcerpt";
  static constexpr auto fields = std::tuple{
      core::field("path", &T::path),          core::field("offset", &T::offset),
      core::field("excerptEnd", &T::excerpt_end), core::field("recordEnd", &T::record_end),
      core::field("content", &T::content),    core::field("header", &T::header),
      core::field("partial", &T::partial),    core::field("score", &T::score)};
};
