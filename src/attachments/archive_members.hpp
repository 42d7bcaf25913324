#pragma once
// Archive attachments read as text: the listing of their regular members, or
// one member's UTF-8 text, within fixed scan limits.
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "core/result.hpp"

namespace velmora::attachments {

enum class ArchiveKind { Zip, Tar, TarGz };

// From the lower-case extension and the file name: zip, tar, tgz, and gz
// only for a name ending in ".tar.gz"; nothing for every other file.
std::optional<ArchiveKind> archive_kind_for(std::string_view extension, std::string_view file_name);

struct ArchiveRead {
  std::string text;
  std::vector<std::string> warnings;
};

// The listing (no member) or the member's text, read from the open file.
core::Result<ArchiveRead> read_archive_member(ArchiveKind kind, int fd, const std::optional<std::string>& member);

}  // namespace velmora::attachments
