#pragma once
// What a preview shows of a file: its kind by extension with the bytes read
// for it, whether bytes form a whole PDF, and the text of a text preview.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::attachments {

inline constexpr std::string_view kPreviewKindText = "文档预览支持 PDF、DOCX、PPTX、PPT、Markdown 和 TXT";
inline constexpr std::string_view kInvalidPdfText = "未能读取有效的 PDF 预览";
inline constexpr std::string_view kTextPreviewNotUtf8Text = "只支持 UTF-8 文本预览";
inline constexpr std::string_view kTextPreviewControlText = "文件包含无法作为文本预览的内容";

inline constexpr std::uint64_t kMaxPdfBytes = 24 * 1024 * 1024;
inline constexpr std::uint64_t kMaxOfficePreviewBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxTextPreviewBytes = 512 * 1024;

enum class PreviewKind { Pdf, Office, Markdown, Text };

struct PreviewType {
  PreviewKind kind = PreviewKind::Text;
  std::string office_format;  // "docx", "pptx" or "ppt" for Office
};

core::Result<PreviewType> preview_kind_for_path(const std::filesystem::path& path);
std::uint64_t preview_read_cap(PreviewKind kind);

// "%PDF-" first, "%%EOF" last (white space after it within the final 1,024 bytes).
core::Result<void> validate_pdf_bytes(std::span<const std::uint8_t> bytes);

// The UTF-8 text without its byte order mark; control characters other than
// tab, line feed and carriage return are refused.
core::Result<std::string> text_preview_from_bytes(std::vector<std::uint8_t> bytes);

}  // namespace velmora::attachments
