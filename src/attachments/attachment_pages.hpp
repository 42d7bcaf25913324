#pragma once
// Reading a conversation attachment one page of text at a time: plain text
// straight from the file, any file as hexadecimal digits, documents and
// archives from the text their readers extract. Every page says where the
// next one starts, so the caller walks a file until nextOffset is null.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "chat/attachment_lookup.hpp"
#include "attachments/extracted_document.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::attachments {

inline constexpr std::uint64_t kAttachmentPageBytes = 8000;
inline constexpr std::uint64_t kMaxPageOffset = std::uint64_t{1} << 53;
inline constexpr std::size_t kMaxPageSections = 200;
inline constexpr std::uint64_t kMaxOfficeAttachmentBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxExtractedTextBytes = 24 * 1024 * 1024;

inline constexpr std::string_view kBadPageOffsetText = "附件偏移量无效";
inline constexpr std::string_view kOffsetOutOfFileText = "附件偏移量超出文件范围，或文件已更改";
inline constexpr std::string_view kTextFileTooLargeText = "附件文件过大";
inline constexpr std::string_view kHexTooLargeText = "附件过大";
inline constexpr std::string_view kNotUtf8TextAttachmentText = "无法按 UTF-8 读取此文本附件";
inline constexpr std::string_view kUnknownEncodingText = "无法使用这个附件读取格式。";
inline constexpr std::string_view kHexWithEntryText = "文件字节读取和包内文本读取请分别调用。";
inline constexpr std::string_view kEntryOnlyInArchivesText = "只有 ZIP、TAR 和 TAR.GZ/TGZ 附件可以读取包内文件。";
inline constexpr std::string_view kNeedsDocumentReaderText = "这种附件需要匹配的文档读取组件。";
inline constexpr std::string_view kBadMemberNameText = "请使用目录中的完整包内名称。";
inline constexpr std::string_view kOfficeTooLargeText = "Office 附件超过本机解析大小限制（32 MB）。";
inline constexpr std::string_view kExtractedTooLargeText = "提取出的正文超过本机解析大小限制（24 MB）。";
inline constexpr std::string_view kSectionsCutWarning = "只列出前 200 个章节定位点，其余内容仍可继续分页读取。";

struct AttachmentPage {
  std::string attachment_id;
  std::string file_name;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> next_offset;
  std::uint64_t total_bytes = 0;
  std::string text;
  std::vector<AttachmentSection> sections;
  std::vector<std::string> warnings;
};

// The JSON form: keys in field order, "sections" and "warnings" only when not empty.
core::Json attachment_page_json(const AttachmentPage& page);

struct PageRequest {
  std::string conversation_id;
  std::string attachment_id;
  std::uint64_t offset = 0;
  std::optional<std::string> archive_entry;
  std::optional<std::string> encoding;
};

core::Result<AttachmentPage> read_attachment_page(const std::filesystem::path& app_data_dir, const PageRequest& request,
                                                  const platform::KeptFromChildren& kept);

// The pagers behind it, for a file already found.
core::Result<AttachmentPage> read_attachment_text_page(const std::filesystem::path& path,
                                                       std::string_view attachment_id, std::uint64_t offset,
                                                       const std::optional<chat::AttachmentFileVersion>& expected,
                                                       const platform::KeptFromChildren& kept);
core::Result<AttachmentPage> read_attachment_hex_page(const std::filesystem::path& path, std::string_view attachment_id,
                                                      std::uint64_t offset,
                                                      const std::optional<chat::AttachmentFileVersion>& expected,
                                                      const platform::KeptFromChildren& kept);
core::Result<AttachmentPage> page_extracted_text(const ExtractedDocument& document, std::string_view attachment_id,
                                                 std::string file_name, std::uint64_t offset);

}  // namespace velmora::attachments
