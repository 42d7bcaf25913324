/*
 * Decides how a file is previewed and checks the bytes for that choice. The extension alone picks
 * the kind, the kind picks the read limit, and the content is judged afterwards by the PDF or the
 * text check. The functions keep no state and open no files.
 */
#include "attachments/preview_kind.hpp"

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "storage/file_names.hpp"

namespace velmora::attachments {

namespace {

constexpr std::size_t kPdfTailWindow = 1024;

bool is_ascii_space(std::uint8_t byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

}  // namespace

core::Result<PreviewType> preview_kind_for_path(const std::filesystem::path& path) {
  const auto extension = storage::path_extension(path);
  // A path without an extension becomes an empty string, matches nothing below and ends in the
  // unsupported-format error.
  const std::string lower = extension ? core::ascii_lower(*extension) : std::string();
  if (lower == "md" || lower == "markdown") return PreviewType{PreviewKind::Markdown, {}};
  if (lower == "pdf") return PreviewType{PreviewKind::Pdf, {}};
  if (lower == "txt") return PreviewType{PreviewKind::Text, {}};
  // The lowered extension travels along as the format for the converter, so "A.PPTX" gives "pptx".
  // "doc" is not accepted here.
  if (lower == "docx" || lower == "pptx" || lower == "ppt") return PreviewType{PreviewKind::Office, lower};
  return core::fail(std::string(kPreviewKindText));
}

std::uint64_t preview_read_cap(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Pdf:
      return kMaxPdfBytes;
    case PreviewKind::Office:
      return kMaxOfficePreviewBytes;
    case PreviewKind::Markdown:
    case PreviewKind::Text:
      break;
  }
  return kMaxTextPreviewBytes;
}

core::Result<void> validate_pdf_bytes(std::span<const std::uint8_t> bytes) {
  const auto invalid = [] { return core::fail(std::string(kInvalidPdfText)); };
  if (bytes.size() < 5 || bytes.size() > kMaxPdfBytes) return invalid();
  // The size test above must come first, since this reads five bytes unconditionally.
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()), 5) != "%PDF-") return invalid();
  std::size_t end = bytes.size();
  // Limits the backward scan: for 5,000 bytes it stops at 3,976. For "%PDF-1.7\n%%EOF\r\n", 16
  // bytes long, the floor is 0, end drops from 16 to 14 and bytes 9 to 13 are the marker.
  const std::size_t floor = bytes.size() > kPdfTailWindow ? bytes.size() - kPdfTailWindow : 0;
  while (end > floor && is_ascii_space(bytes[end - 1])) --end;
  if (end == floor) return invalid();  // the whole tail window is white space
  if (end < 5 || std::string_view(reinterpret_cast<const char*>(bytes.data()) + end - 5, 5) != "%%EOF") return invalid();
  return {};
}

core::Result<std::string> text_preview_from_bytes(std::vector<std::uint8_t> bytes) {
  if (!core::is_valid_utf8(bytes)) return core::fail(std::string(kTextPreviewNotUtf8Text));
  std::string text(bytes.begin(), bytes.end());
  // Only one leading mark is removed; an empty file gives an empty text.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (core::has_control_character(text, "\t\n\r")) return core::fail(std::string(kTextPreviewControlText));
  return text;
}

}  // namespace velmora::attachments
