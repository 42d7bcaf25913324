#pragma once
// The text every workbook reader writes: per sheet a header line
// "工作表 <name>" (and a section at its offset), then one line per non-empty
// cell: the A1 coordinate, "\t公式 <formula>" when it has one, and
// "\t<value>" (after "缓存值 " when a formula was written).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/office/extracted_text.hpp"
#include "core/result.hpp"

namespace velmora::attachments::office {

inline constexpr std::size_t kSpreadsheetTextLimit = 4'194'304;
inline constexpr std::size_t kSpreadsheetMaxSheets = 256;
inline constexpr std::size_t kSpreadsheetMaxCells = 200'000;
inline constexpr std::uint32_t kSpreadsheetMaxRows = 1'048'576;
inline constexpr std::uint32_t kSpreadsheetMaxColumns = 16'384;

// A cell's value: none, a text (blank when only white space), or a displayed
// value (numbers, booleans, dates, error codes), which always counts as text.
struct CellValue {
  enum class Kind { None, Text, Displayed };
  Kind kind = Kind::None;
  std::string text;

  static CellValue none() { return {}; }
  static CellValue of_text(std::string value) { return {Kind::Text, std::move(value)}; }
  static CellValue displayed(std::string value) { return {Kind::Displayed, std::move(value)}; }
};

// The accumulator the readers fill; the limits above hold at every step.
struct SpreadsheetText {
  std::string text;
  std::vector<TextSection> sections;
  std::vector<std::string> warnings;
  std::size_t cell_count = 0;
  bool has_text = false;
};

// Writes a sheet's header and records its section; refuses a 257th sheet.
core::Result<void> append_sheet_header(SpreadsheetText& sheet_text, std::string_view name);

// Writes one cell line; row and column count from 0. A cell with neither
// formula nor value writes nothing and does not count.
core::Result<void> append_cell_line(SpreadsheetText& sheet_text, std::uint32_t row, std::uint32_t column,
                                    const CellValue& value, std::optional<std::string_view> formula);

// The accumulator as the attachment's text.
ExtractedDocumentText to_extracted_text(SpreadsheetText sheet_text);

// "无法读取电子表格：" and a lower reader's description, cut at a character
// boundary so that the whole text stays within 1,024 bytes.
std::string spreadsheet_read_error(std::string_view description);

// The shortest decimal that reads back as the same double, never in
// exponent form and without a point when whole ("3", "2.5", "0.1").
std::string format_plain_number(double value);

// Column letters of a column counted from 0: 0 is "A", 26 "AA", 16383 "XFD".
std::string column_letters(std::uint32_t column);

}  // namespace velmora::attachments::office
