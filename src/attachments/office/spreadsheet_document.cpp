/*
 * Picks the reader for a spreadsheet by its extension, ignoring case and leading dots, and turns
 * the sheets it collects into the common extracted text.
 */
#include "attachments/office/spreadsheet_package.hpp"
#include "attachments/office/workbook_text.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

core::Result<ExtractedDocumentText> extract_spreadsheet_text(std::string_view bytes, std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string kind = core::ascii_lower(extension);
  SpreadsheetText sheet_text;
  if (kind == "xls") {
    auto read = extract_xls_text(bytes, sheet_text);
    VELMORA_TRY(read);
  } else if (kind == "ods") {
    auto content = read_spreadsheet_package(bytes, SpreadsheetPackageMode::Ods);
    VELMORA_TRY(content);
    if (!*content) return core::fail("ODS 缺少 content.xml");
    auto read = extract_ods_text(**content, sheet_text);
    VELMORA_TRY(read);
  } else if (kind == "xlsx") {
    // The package check returns no content for XLSX. It only has to succeed before the same bytes
    // are parsed for text, so its limits apply first.
    auto checked = read_spreadsheet_package(bytes, SpreadsheetPackageMode::Xlsx);
    VELMORA_TRY(checked);
    auto read = extract_xlsx_text(bytes, sheet_text);
    VELMORA_TRY(read);
  } else {
    return core::fail("不支持此电子表格格式");
  }
  // A file that was read without error but yielded no section is still a failure.
  if (sheet_text.sections.empty()) return core::fail("电子表格中没有工作表");
  return to_extracted_text(std::move(sheet_text));
}

}  // namespace velmora::attachments::office
