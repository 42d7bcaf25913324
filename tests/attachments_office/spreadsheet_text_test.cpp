/*
 * Pins down the text format, limits and parsing rules behind spreadsheet extraction. The first
 * tests fill a SpreadsheetText through append_sheet_header and append_cell_line, then compare its
 * text, section offsets, cell count and has_text flag. Later ones cover column and number
 * formatting, the cutting of error messages, and the parsers for references, counts and paths.
 * Expected strings are exact, so a changed label or separator shows up here.
 */
#include "attachments/office/spreadsheet_text.hpp"

#include <gtest/gtest.h>

#include "attachments/office/spreadsheet_checks.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {
namespace {

TEST(SpreadsheetText, CellLinesAndHeaders) {
  SpreadsheetText sheet;
  ASSERT_TRUE(append_sheet_header(sheet, "表一"));
  // Positions are passed zero-based, row before column: 2 and 1 come out as B3.
  ASSERT_TRUE(append_cell_line(sheet, 2, 1, CellValue::displayed("3"), "SUM(A1:A2)"));
  ASSERT_TRUE(append_cell_line(sheet, 0, 0, CellValue::none(), "NOW()"));
  ASSERT_TRUE(append_cell_line(sheet, 1048575, 16383, CellValue::of_text("x\ty"), std::nullopt));
  ASSERT_TRUE(append_cell_line(sheet, 4, 4, CellValue::none(), std::nullopt));  // nothing to write, not counted
  ASSERT_TRUE(append_sheet_header(sheet, "二"));
  EXPECT_EQ(sheet.text, "工作表 表一\nB3\t公式 SUM(A1:A2)\t缓存值 3\nA1\t公式 NOW()\nXFD1048576\tx\ty\n工作表 二\n");
  const std::vector<TextSection> sections{{"表一", 0}, {"二", 81}};
  EXPECT_EQ(sheet.sections, sections);
  EXPECT_EQ(sheet.cell_count, 3u);
  EXPECT_TRUE(sheet.has_text);
  EXPECT_EQ(append_cell_line(sheet, 1048576, 0, CellValue::of_text("x"), std::nullopt).error(),
            "电子表格单元格坐标无效或超出范围");
  // This cell has nothing to write and still fails, so the bounds are checked before empty cells
  // are skipped.
  EXPECT_EQ(append_cell_line(sheet, 0, 16384, CellValue::none(), std::nullopt).error(),
            "电子表格单元格坐标无效或超出范围");
}

TEST(SpreadsheetText, BlankTextLeavesHasTextClear) {
  SpreadsheetText sheet;
  ASSERT_TRUE(append_cell_line(sheet, 0, 0, CellValue::of_text(" \u3000 "), std::nullopt));
  ASSERT_TRUE(append_cell_line(sheet, 0, 1, CellValue::of_text("y"), " "));  // a blank formula: the value decides
  EXPECT_TRUE(sheet.has_text);
  SpreadsheetText blank;
  ASSERT_TRUE(append_cell_line(blank, 0, 0, CellValue::of_text(" "), " "));
  EXPECT_FALSE(blank.has_text);
  SpreadsheetText number;
  // The kind of value matters here, not its characters: a displayed blank sets the flag that a
  // blank text leaves clear.
  ASSERT_TRUE(append_cell_line(number, 0, 0, CellValue::displayed(" "), std::nullopt));
  EXPECT_TRUE(number.has_text);
}

TEST(SpreadsheetText, LimitsOfSheetsCellsAndText) {
  SpreadsheetText sheets;
  for (std::size_t i = 0; i < kSpreadsheetMaxSheets; ++i) ASSERT_TRUE(append_sheet_header(sheets, "s"));
  const std::string before = sheets.text;
  EXPECT_EQ(append_sheet_header(sheets, "s").error(), "电子表格工作表过多");
  // A refused header leaves the text as it was, with no partial line.
  EXPECT_EQ(sheets.text, before);

  SpreadsheetText cells;
  for (std::uint32_t i = 0; i < kSpreadsheetMaxCells; ++i)
    ASSERT_TRUE(append_cell_line(cells, i / 100, i % 100, CellValue::displayed("1"), std::nullopt));
  EXPECT_EQ(append_cell_line(cells, 9999, 0, CellValue::displayed("1"), std::nullopt).error(), "电子表格单元格过多");

  // The value fills the text to the limit exactly: no room for the line feed.
  SpreadsheetText full;
  const std::string value(kSpreadsheetTextLimit - 3, 'v');  // "A1" and a tab before it
  EXPECT_EQ(append_cell_line(full, 0, 0, CellValue::of_text(value), std::nullopt).error(), "电子表格提取文本过大");
  // A refused cell line is not rolled back: its label, tab and value stay in the text.
  EXPECT_EQ(full.text.size(), kSpreadsheetTextLimit);
  SpreadsheetText fits;
  EXPECT_TRUE(append_cell_line(fits, 0, 0, CellValue::of_text(value.substr(1)), std::nullopt));
  EXPECT_EQ(fits.text.size(), kSpreadsheetTextLimit);
}

TEST(SpreadsheetText, ColumnLettersAndNumbers) {
  // Letters have no zero digit, so 26 is AA rather than BA, and 702, the first past ZZ, is AAA.
  const std::vector<std::pair<std::uint32_t, std::string>> columns = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [column, letters] : columns) EXPECT_EQ(column_letters(column), letters);
  // No result uses an exponent, and negative zero loses its sign. The last literal is the smallest
  // subnormal double, whose shortest digits are a single 5.
  const std::vector<std::pair<double, std::string>> numbers = {
      {3, "3"}, {2.5, "2.5"}, {0.1, "0.1"}, {-0.25, "-0.25"}, {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"}, {123456789.125, "123456789.125"}, {-0.0, "0"},
      // Shortest digits that read back, padded with zeros, not the exact binary expansion.
      {1.5e300, "15" + std::string(299, '0')}, {1e23, "1" + std::string(23, '0')}, {-1.25e-5, "-0.0000125"},
      {4.9e-324, "0." + std::string(323, '0') + "5"}};
  for (const auto& [number, text] : numbers) EXPECT_EQ(format_plain_number(number), text);
}

TEST(SpreadsheetText, ReadErrorsAreCutAtACharacterBoundary) {
  EXPECT_EQ(spreadsheet_read_error("bad"), "无法读取电子表格：bad");
  std::string long_description;
  for (int i = 0; i < 700; ++i) long_description += "错";
  const std::string message = spreadsheet_read_error(long_description);
  EXPECT_LE(message.size(), 1024u);
  EXPECT_TRUE(message.ends_with("…"));
  EXPECT_TRUE(core::is_valid_utf8(message));
  // A 332nd character would bring the message to 1026 bytes, past the limit of 1024.
  EXPECT_EQ(message.size(), 1020u + 3u);  // 27 + 331 * 3 = 1020 bytes before the ellipsis
}

TEST(SpreadsheetChecks, CellReferencesRowsAndCounts) {
  // Parsed references are one-based, unlike the arguments of append_cell_line, and the letters may
  // be lower case.
  EXPECT_EQ(parse_cell_reference("xfd1048576")->column, 16384u);
  EXPECT_EQ(parse_cell_reference("B3")->row, 3u);
  for (const std::string bad : {"XFE1", "A0", "A1048577", "ABCD1", "A", "1", "A1B", ""})
    EXPECT_EQ(parse_cell_reference(bad).error(), "电子表格单元格坐标无效或超出范围") << bad;
  // Leading zeros pass up to seven digits, the width of 1048576; an eighth digit is refused even
  // though the value is 1.
  EXPECT_EQ(*parse_row_number("0000001"), 1u);
  EXPECT_FALSE(parse_row_number("00000001"));
  EXPECT_EQ(*parse_bounded_count("+5", 10), 5u);
  for (const std::string bad : {"-1", " 1", "0", "11", "+", "", "1e3", "4294967296"})
    EXPECT_EQ(parse_bounded_count(bad, 10).error(), "电子表格单元格坐标无效或超出范围") << bad;
}

TEST(SpreadsheetChecks, SafeRelativePaths) {
  // Two dots are refused as a whole component, so ..a passes. A backslash separates components
  // just as a slash does.
  for (const std::string& good : std::vector<std::string>{"a/b.txt", "..a/b", "./a", "a//b", "a\\b", std::string(1024, 'x')})
    EXPECT_TRUE(is_safe_relative_path(good)) << good;
  // The bytes C2 80 encode U+0080, a control character that a test for bytes below 0x20 would
  // miss.
  for (const std::string& bad : std::vector<std::string>{"a/../b", "..", "a\\..", "c:x", "/a", "\\a", "", "a\x1F", "a\xC2\x80", std::string(1025, 'x')})
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
}

}  // namespace
}  // namespace velmora::attachments::office
