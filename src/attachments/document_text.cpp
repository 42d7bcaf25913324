/*
 * Chooses the reader by extension: "docx" and "pptx" pass the open file on, while everything else
 * is loaded into memory and handed to the spreadsheet reader along with its extension.
 */
#include "attachments/document_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "attachments/office/office_text.hpp"
#include "attachments/office/workbook_text.hpp"

namespace velmora::attachments {

core::Result<ExtractedDocument> extract_document_text(platform::UniqueFd file, std::string_view extension) {
  if (extension == "docx" || extension == "pptx") return office::extract_office_text(std::move(file), extension);
  // Spreadsheets are read whole, one byte past the limit to tell "too large".
  std::string bytes(kMaxSpreadsheetBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The explicit offset makes the read start at byte 0 wherever the descriptor's own position
    // stands.
    const ssize_t n = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(std::string("无法读取电子表格附件"));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // With the 8388608-byte limit, a file of exactly that size passes; one more byte fills the
  // buffer and is refused.
  if (filled > kMaxSpreadsheetBytes) return core::fail(std::string("电子表格附件过大"));
  bytes.resize(filled);
  return office::extract_spreadsheet_text(bytes, extension);
}

}  // namespace velmora::attachments
