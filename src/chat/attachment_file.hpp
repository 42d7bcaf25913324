#pragma once
// Opening an attachment's file so that a copy of it is known to be whole:
// the file is opened once, its size and modification time noted, and after
// the copy both the open file and the file at the path must still show
// them. The attachment readers of the chat subsystem apply the same rule.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::chat {

inline constexpr std::string_view kAttachmentPathInvalidText = "附件路径无效";
inline constexpr std::string_view kAttachmentNotRegularText = "附件不是普通文件";
inline constexpr std::string_view kAttachmentMissingText = "找不到附件文件，请重新上传";
inline constexpr std::string_view kAttachmentChangedText = "附件文件已更改，请重新上传";
inline constexpr std::string_view kAttachmentUnreadableText = "无法读取附件文件";

struct AttachmentFileVersion {
  std::uint64_t total_bytes = 0;
  // Nanoseconds since the Unix epoch.
  std::int64_t modified_at = 0;

  friend bool operator==(const AttachmentFileVersion&, const AttachmentFileVersion&) = default;
};

struct OpenAttachmentFile {
  platform::UniqueFd fd;
  AttachmentFileVersion version;
};

// Opens the file at an absolute path for reading. Refuses a folder, a
// symbolic link or any other file that is not a regular one, a missing file,
// and a file whose open handle and path disagree on size or time or that
// differs from `expected`; the path is the user's pick, and a file `kept`
// holds is refused (platform/secret_guard.hpp).
core::Result<OpenAttachmentFile> read_attachment_file_meta(const std::filesystem::path& path,
                                                           const platform::KeptFromChildren& kept,
                                                           const std::optional<AttachmentFileVersion>& expected = {});

// Succeeds when the open file and the file at `path` both still have the
// version seen when it was opened.
core::Result<void> open_attachment_file(const std::filesystem::path& path, const OpenAttachmentFile& file);

}  // namespace velmora::chat
