#include "attachments/archive_members.hpp"

#include "attachments/attachment_pages.hpp"
#include "core/text.hpp"

namespace velmora::attachments {

std::optional<ArchiveKind> archive_kind_for(std::string_view extension, std::string_view file_name) {
  if (extension == "zip") return ArchiveKind::Zip;
  if (extension == "tar") return ArchiveKind::Tar;
  if (extension == "tgz") return ArchiveKind::TarGz;
  if (extension == "gz" && core::ascii_lower(file_name).ends_with(".tar.gz")) return ArchiveKind::TarGz;
  return std::nullopt;
}

// The ZIP and TAR readers this needs come with the archive library; until
// they are in the build an archive is refused as a format without a reader.
core::Result<ArchiveRead> read_archive_member(ArchiveKind kind, int fd, const std::optional<std::string>& member) {
  (void)kind;
  (void)fd;
  (void)member;
  return core::fail(std::string(kNeedsDocumentReaderText));
}

}  // namespace velmora::attachments
