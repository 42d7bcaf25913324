#pragma once
// Finding a conversation's attachment file again: the row of `library.db`
// that a user message recorded for it, the version the file had when it was
// attached, and the checks that what is read is still that file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "chat/attachment_file.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::sqlite {
class Connection;
}

namespace velmora::chat {

inline constexpr std::string_view kAttachmentNotFoundText = "当前对话中没有此用户上传的文件附件";
inline constexpr std::string_view kAttachmentNameInvalidText = "附件名无效";
inline constexpr std::string_view kNoSupportedExtensionText = "附件没有受支持的扩展名";
inline constexpr std::string_view kNotPdfChannelText = "当前附件不能通过文档转换通道打开。";
inline constexpr std::string_view kPdfChannelTooLargeText = "该附件超过本机文档解析大小限制。";

inline constexpr std::uint64_t kPdfAttachmentLimit = 24 * 1024 * 1024;
inline constexpr std::uint64_t kLegacyOfficeAttachmentLimit = 16 * 1024 * 1024;

// {"totalBytes": n, "modifiedAt": [seconds, nanoseconds] or null before 1970}.
core::Json file_version_json(const AttachmentFileVersion& version);
// That object, or the array [totalBytes, modifiedAt]; nothing when malformed.
std::optional<AttachmentFileVersion> parse_file_version(const core::Json& value);

// The last component as text; "附件名无效" when there is none or it is not UTF-8.
core::Result<std::string> attachment_file_name(const std::filesystem::path& path);
// The lower-case extension of the last component; "附件没有受支持的扩展名"
// when there is none.
core::Result<std::string> check_attachment_extension(const std::filesystem::path& path);

// read_attachment_file_meta (chat), where every time before 1970 counts as
// the stored null: the front end keeps no earlier time.
core::Result<OpenAttachmentFile> open_attachment_checked(const std::filesystem::path& path,
                                                         const platform::KeptFromChildren& kept,
                                                         const std::optional<AttachmentFileVersion>& expected);

struct AttachmentRow {
  std::filesystem::path path;
  std::optional<AttachmentFileVersion> expected;
};

// `library.db` of the application data folder, read-only, never created.
core::Result<sqlite::Connection> open_attachment_database(const std::filesystem::path& app_data_dir);
// The file attachment of a user message of the conversation whose id, or
// whose metadata's "zandelFile.attachmentId" (for "sha256:" ids), is
// `attachment_id`; the exact id first, then the newest message.
core::Result<AttachmentRow> find_conversation_attachment(const sqlite::Connection& db,
                                                         std::string_view conversation_id,
                                                         std::string_view attachment_id);

// open_attachment_database, then find_conversation_attachment.
core::Result<AttachmentRow> lookup_attachment_row(const std::filesystem::path& app_data_dir,
                                                  std::string_view conversation_id, std::string_view attachment_id);

struct ResolvedAttachment {
  std::filesystem::path path;
  OpenAttachmentFile file;
};
core::Result<ResolvedAttachment> resolve_conversation_attachment(const std::filesystem::path& app_data_dir,
                                                                 std::string_view conversation_id,
                                                                 std::string_view attachment_id,
                                                                 const platform::KeptFromChildren& kept);

// Reads the whole file through the open handle, which must still match its
// version afterwards; `limit` + 1 bytes at most. "附件文件已更改，请重新上传"
// when the count read differs from the size.
core::Result<std::vector<std::uint8_t>> read_whole_attachment(const std::filesystem::path& path,
                                                              const OpenAttachmentFile& file, std::uint64_t limit);

struct AttachmentSnapshot {
  std::string file_name;
  std::string extension;  // "pdf", "doc" or "ppt"
  std::vector<std::uint8_t> bytes;
};
// A pdf (24 MiB at most), doc or ppt (16 MiB) attachment, whole.
core::Result<AttachmentSnapshot> load_attachment_for_pdf(const std::filesystem::path& app_data_dir,
                                                         std::string_view conversation_id,
                                                         std::string_view attachment_id,
                                                         const platform::KeptFromChildren& kept);

// The error text of a failed read or seek on an attachment file.
std::string attachment_io_error_text(int error);

}  // namespace velmora::chat
