/*
 * Opens an Office attachment as a zip archive and hands out its parts as bytes, within limits on
 * file size, entry count and decoded size. Finding the main part reads the root relationships
 * through read_part, so it draws on the same budgets as other reads. Relationship targets become
 * archive names through resolve_office_part_path, which works on the text alone and does not check
 * that the part exists.
 */
#include "attachments/office/office_package.hpp"

#include <sys/stat.h>

#include <vector>

#include "attachments/office/office_xml.hpp"
#include "attachments/office/spreadsheet_checks.hpp"
#include "core/control_characters.hpp"

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kPackageUnreadable = "无法读取 Office 附件压缩包";
constexpr std::string_view kPartTooLarge = "Office 附件的解压后 XML 超过读取上限";
constexpr std::string_view kPartUndecodable = "Office 附件中含有无法读取的压缩部件";

std::unexpected<std::string> office_fail(std::string_view text) { return core::fail(std::string(text)); }

}  // namespace

core::Result<OfficePackage> OfficePackage::open(platform::UniqueFd file) {
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return core::fail(std::string(kPackageUnreadable));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kOfficeMaxFileBytes)
    return core::fail("Office 附件不是普通文件或超过 32 MiB");
  OfficePackage package;
  package.file_ = std::move(file);
  // The source opens on the descriptor now held by package.file_. It goes to the heap before the
  // reader opens on it, so it keeps one address when the package itself is moved to the caller.
  auto source = archive::FileSource::open(package.file_.get());
  if (!source) return core::fail(std::string(kPackageUnreadable));
  package.source_ = std::make_unique<archive::FileSource>(std::move(*source));
  // The reader's own count limit sits above ours so that the entry count,
  // not a generic failure, is what the user is told about.
  auto zip = archive::ZipReader::open(*package.source_, {.max_entries = kOfficeMaxEntries + 1});
  if (!zip) return core::fail(std::string(kPackageUnreadable));
  if (zip->entries().size() > kOfficeMaxEntries) return core::fail("Office 附件压缩包包含过多部件");
  package.zip_.emplace(std::move(*zip));
  package.compressed_budget_ = static_cast<std::uint64_t>(info.st_size);
  return package;
}

core::Result<std::string> OfficePackage::read_part(std::string_view name) {
  const archive::ZipEntry* entry = zip_->find(name);
  if (!entry) return office_fail(kOfficePartIndexInvalid);
  if (!zip_->locate_data(*entry)) return office_fail(kPackageUnreadable);
  // The smaller of the per-part limit and what is left: once 44 of the 64 MiB are used, a part may
  // have at most 20 MiB.
  const std::uint64_t limit = std::min(kOfficeMaxPartBytes, uncompressed_budget_);
  if (entry->uncompressed_size > limit) return office_fail(kPartTooLarge);
  if (entry->compressed_size > compressed_budget_) return office_fail(kPackageUnreadable);
  const auto method = static_cast<archive::ZipCompression>(entry->method);
  if (entry->is_directory() || entry->is_symlink() || entry->encrypted() ||
      (method != archive::ZipCompression::Stored && method != archive::ZipCompression::Deflate))
    return office_fail(kPartUndecodable);
  auto bytes = zip_->read_entry(*entry, limit);
  if (!bytes) return office_fail(bytes.error().kind == archive::ZipErrorKind::TooLarge ? kPartTooLarge : kPackageUnreadable);
  // Charged only after a successful read, and again each time the same part is read. The size
  // checks before the read keep both subtractions from wrapping.
  compressed_budget_ -= entry->compressed_size;
  uncompressed_budget_ -= entry->uncompressed_size;
  return std::move(*bytes);
}

core::Result<std::string> OfficePackage::find_main_part(std::string_view default_name) {
  if (!has_part("_rels/.rels")) return std::string(default_name);
  auto bytes = read_part("_rels/.rels");
  VELMORA_TRY(bytes);
  auto relationships = read_office_relationships(*bytes, "/officeDocument");
  VELMORA_TRY(relationships);
  // No main document, or more than one, is refused rather than guessed at.
  if (relationships->size() != 1) return office_fail(kOfficePartIndexInvalid);
  return resolve_office_part_path("", relationships->begin()->second);
}

// With base "ppt/presentation.xml", "slides/slide1.xml" gives "ppt/slides/slide1.xml" and
// "../media/a.png" gives "media/a.png". "/ppt/a.xml" starts at the root, and "../../a.xml" fails
// because no segment is left to drop.
core::Result<std::string> resolve_office_part_path(std::string_view base, std::string_view target) {
  // Refuses fragments, queries, schemes such as "http:" and backslashes. Percent escapes are not
  // decoded here and stay part of the name.
  if (target.find_first_of("#:?\\") != std::string_view::npos || core::has_control_character(target))
    return office_fail(kOfficePartIndexInvalid);
  std::string_view folder;
  if (const auto slash = base.rfind('/'); slash != std::string_view::npos) folder = base.substr(0, slash);
  if (target.starts_with('/')) {
    target.remove_prefix(1);
    folder = {};
  }
  std::vector<std::string_view> segments;
  for (std::size_t start = 0; start < folder.size();) {
    const auto end = std::min(folder.find('/', start), folder.size());
    if (end > start) segments.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  std::size_t start = 0;
  for (;;) {
    const auto end = std::min(target.find('/', start), target.size());
    const std::string_view segment = target.substr(start, end - start);
    // Catches an empty target, a doubled slash and a trailing slash.
    if (segment.empty()) return office_fail(kOfficePartIndexInvalid);
    if (segment == "..") {
      if (segments.empty()) return office_fail(kOfficePartIndexInvalid);
      segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (end == target.size()) break;
    start = end + 1;
  }
  std::string resolved;
  for (const std::string_view segment : segments) {
    if (!resolved.empty()) resolved.push_back('/');
    resolved.append(segment);
  }
  // A target of "." at the package root leaves no segments, and so no part name.
  if (resolved.empty() || resolved.size() > kOfficeMaxPartName) return office_fail(kOfficePartIndexInvalid);
  return resolved;
}

std::string relationship_part_name(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

}  // namespace velmora::attachments::office
