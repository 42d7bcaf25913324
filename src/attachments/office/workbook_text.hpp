#pragma once
// The three workbook readers and the spreadsheet branch of the attachment
// text dispatcher. Each reader writes into a fresh SpreadsheetText and
// answers one user text on failure (the accumulator is then to be dropped).
#include <string_view>

#include "attachments/office/extracted_text.hpp"
#include "attachments/office/spreadsheet_text.hpp"
#include "core/result.hpp"

namespace velmora::attachments::office {

// Largest spreadsheet attachment read into memory (8 MiB).
inline constexpr std::size_t kSpreadsheetAttachmentLimit = 8'388'608;

// An XLSX package that read_spreadsheet_package accepted in XLSX mode.
core::Result<void> extract_xlsx_text(std::string_view bytes, SpreadsheetText& sheet_text);
// The "content.xml" of an ODS package.
core::Result<void> extract_ods_text(std::string_view content, SpreadsheetText& sheet_text);
// A legacy XLS workbook (BIFF8 in a compound file).
core::Result<void> extract_xls_text(std::string_view bytes, SpreadsheetText& sheet_text);

// The whole attachment (at most kSpreadsheetAttachmentLimit bytes; the caller
// answers "电子表格附件过大" above it) and its extension ("xlsx", "xls" or
// "ods", any case, leading dots ignored): package check, reader, and
// "电子表格中没有工作表" when no sheet was written.
core::Result<ExtractedDocumentText> extract_spreadsheet_text(std::string_view bytes, std::string_view extension);

}  // namespace velmora::attachments::office
