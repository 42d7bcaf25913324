#pragma once
// XLSX workbooks from the sheets of a request: inline strings, one style
// sheet with a bold header format, a frozen header row with an auto-filter
// from two rows on, column widths estimated from the contents, and every
// formula checked and rewritten by the formula checker. All checks and all
// parts are done in memory before anything is written, so a refused
// workbook never leaves a file.
#include <cstdint>
#include <string>
#include <vector>

#include "chat_files/spreadsheet_records.hpp"
#include "archive/zip_writer.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxSheets = 20;
inline constexpr std::size_t kMaxTotalRows = 20000;
inline constexpr std::size_t kMaxRowCells = 100;
inline constexpr std::size_t kMaxTextCellChars = 32000;

struct XlsxWorkbook {
  std::vector<std::string> sheet_names;  // final names, in sheet order
  std::vector<std::string> worksheets;   // worksheet XML, in sheet order
};

// The limits, the final sheet names and every worksheet, or the first
// failure ("Excel {sheet}!{cell} 公式无效：{reason}" for a formula).
core::Result<XlsxWorkbook> prepare_xlsx_workbook(const std::vector<ChatSpreadsheetSheet>& sheets);

// The final, unique sheet names for the requested ones.
std::vector<std::string> make_sheet_names(const std::vector<std::string>& requested);

// One worksheet part; the formula checker's reason for the first refused formula.
core::Result<std::string> render_worksheet(const ChatSpreadsheetSheet& sheet, const std::string& final_name,
                                           const std::vector<std::string>& sheet_names);

// The package, part by part, into `sink`; "完成 Excel 文件失败：" + the
// error when the container cannot be finished.
core::Result<void> write_xlsx_package(const XlsxWorkbook& workbook, archive::ByteSink& sink,
                                      std::int64_t now_millis);

// Column letters of a 1-based column number: 1 A, 27 AA.
std::string column_letters(std::size_t column);

}  // namespace velmora::chat_files
