// Sheet names, worksheet XML and the workbook's limits.
#include <gtest/gtest.h>

#include "chat_files/xlsx_writer.hpp"
#include "chat_files/xml_text.hpp"
#include "core/json/record.hpp"

namespace velmora::chat_files {
namespace {

// Builds sheets from JSON with the real decoder and checks the names, the worksheet XML and the
// errors that come out. Most XML checks look for exact fragments, so a change in attribute order
// or spacing fails them. The later tests cover the workbook's size limits, formula errors and the
// cell values the decoder accepts.
ChatSpreadsheetSheet sheet_of(std::string_view json) {
  auto sheet = core::decode_json_text<ChatSpreadsheetSheet>(json);
  if (!sheet) throw std::runtime_error(sheet.error());
  return std::move(*sheet);
}

TEST(SheetNames, AreCleanedAndMadeUnique) {
  const std::string long_name(31, 'L');
  // Names are compared without regard to case, so "summary" already needs a number. A blank name
  // takes its position, hence Sheet3. For the second 31-letter name the suffix " (2)" needs four
  // characters, so the stem is cut to 27 and the total stays at 31.
  EXPECT_EQ(make_sheet_names({"Data/2024", "'Q1'", " ", "Summary", "summary", "SUMMARY", long_name, long_name}),
            (std::vector<std::string>{"Data_2024", "Q1", "Sheet3", "Summary", "summary (2)", "SUMMARY (3)", long_name,
                                      std::string(27, 'L') + " (2)"}));
  // The blank second name becomes Sheet2 by position, which is taken, so generated names must go
  // through the same uniqueness step.
  EXPECT_EQ(make_sheet_names({"Sheet2", ""}), (std::vector<std::string>{"Sheet2", "Sheet2 (2)"}));
  EXPECT_EQ(make_sheet_names({"\x01\x02"}), (std::vector<std::string>{"__"}));
}

TEST(Worksheet, EmptyOneRowAndFilteredSheets) {
  const std::vector<std::string> names{"S"};
  const auto empty = render_worksheet(sheet_of(R"({"name":"S","rows":[]})"), "S", names);
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find(R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData></sheetData></worksheet>)"),
            std::string::npos);

  // A null cell in the first row is still written, empty but with the header style. With no rows
  // below the header there is neither a filter nor a frozen pane.
  const auto one_row = render_worksheet(sheet_of(R"({"name":"S","rows":[[null,"a"]]})"), "S", names);
  ASSERT_TRUE(one_row);
  EXPECT_NE(one_row->find(R"(<row r="1"><c r="A1" s="1"/><c r="B1" s="1" t="inlineStr">)"), std::string::npos);
  EXPECT_EQ(one_row->find("autoFilter"), std::string::npos);
  EXPECT_EQ(one_row->find("frozen"), std::string::npos);

  // The second row is empty, yet the filter reaches B2: its width comes from the widest row and
  // its height from the number of rows.
  const auto two_rows = render_worksheet(sheet_of(R"({"name":"S","rows":[[1,2],[]]})"), "S", names);
  ASSERT_TRUE(two_rows);
  EXPECT_NE(two_rows->find(R"(state="frozen")"), std::string::npos);
  EXPECT_NE(two_rows->find(R"(<row r="2"></row>)"), std::string::npos);
  EXPECT_NE(two_rows->find(R"(<autoFilter ref="A1:B2"/>)"), std::string::npos);
}

TEST(Worksheet, CellsAndWidths) {
  const std::string long_text(40000, 'x');
  // 18446744073709551615 is the largest unsigned 64-bit value; going through a double would change
  // its digits.
  const auto xml = render_worksheet(
      sheet_of(R"j({"name":"S","rows":[["h",1,1],[true,2.5,{"type":"formula","formula":"=sum(a1)"}],[")j" + long_text +
               R"j(",18446744073709551615,-3]]})j"),
      "S", {"S"});
  ASSERT_TRUE(xml) << xml.error();
  EXPECT_NE(xml->find(R"(<c r="A2" t="b"><v>1</v></c>)"), std::string::npos);
  EXPECT_NE(xml->find(R"(<c r="B2"><v>2.5</v></c>)"), std::string::npos);
  EXPECT_NE(xml->find(R"(<c r="C2"><f>SUM(A1)</f></c>)"), std::string::npos);
  EXPECT_NE(xml->find("<v>18446744073709551615</v>"), std::string::npos);
  EXPECT_NE(xml->find(std::string(32000, 'x') + "</t>"), std::string::npos);
  // Together with the line above this fixes the cut at exactly 32000 characters.
  EXPECT_EQ(xml->find(std::string(32001, 'x')), std::string::npos);
  // Text is capped at 40 (+2); the big integer is 20 digits (+2); the formula raises 10 to 16.
  EXPECT_NE(xml->find(R"(<cols><col min="1" max="1" width="42" customWidth="1"/><col min="2" max="2" width="22" customWidth="1"/><col min="3" max="3" width="16" customWidth="1"/></cols>)"),
            std::string::npos);
}

TEST(Workbook, LimitsAndFormulaErrors) {
  // Success becomes an empty string, so passing and failing workbooks can be compared in the same
  // way.
  const auto error_of = [](const std::vector<ChatSpreadsheetSheet>& sheets) {
    auto prepared = prepare_xlsx_workbook(sheets);
    return prepared ? std::string() : prepared.error();
  };
  EXPECT_EQ(error_of({}), "Excel 文件至少需要一个工作表");
  EXPECT_EQ(error_of(std::vector<ChatSpreadsheetSheet>(21)), "Excel 文件最多支持 20 个工作表");
  // These rows hold no cells, so the limit counts rows alone. 20000 pass, and the extra sheet
  // makes 20001 across the workbook.
  ChatSpreadsheetSheet big{"big", std::vector<std::vector<ChatSpreadsheetCell>>(20000)};
  EXPECT_EQ(error_of({big}), "");
  ChatSpreadsheetSheet one{"one", std::vector<std::vector<ChatSpreadsheetCell>>(1)};
  EXPECT_EQ(error_of({big, one}), "Excel 文件合计最多支持 20000 行");
  ChatSpreadsheetSheet wide{"wide", {std::vector<ChatSpreadsheetCell>(101)}};
  EXPECT_EQ(error_of({wide}), "Excel 文件每行最多支持 100 列");
  // Sheet A refers to B, which comes later, so all sheet names must be known before any formula is
  // checked. The error is then the first bad formula, FOO in B!A1, and BAR is not mentioned.
  const auto first = sheet_of(R"({"name":"A","rows":[[{"type":"formula","formula":"B!A1"}]]})");
  const auto second = sheet_of(R"j({"name":"B","rows":[[{"type":"formula","formula":"FOO()"},{"type":"formula","formula":"BAR()"}]]})j");
  EXPECT_EQ(error_of({first, second}), "Excel B!A1 公式无效：不支持的公式函数：FOO");
}

TEST(SpreadsheetCells, OnlyScalarsAndFormulaObjects) {
  // The argument is one whole row, so "[[1]]" is a row whose single cell is an array.
  const auto cell_error = [](std::string_view row) {
    auto sheet = core::decode_json_text<ChatSpreadsheetSheet>(std::string(R"({"name":"S","rows":[)") + std::string(row) + "]}");
    return sheet ? std::string() : sheet.error();
  };
  EXPECT_EQ(cell_error(R"([1,"a",null,true,{"type":"formula","formula":"1"}])"), "");
  EXPECT_NE(cell_error("[[1]]").find("Excel 单元格必须是标量或仅含 type=\"formula\" 和字符串 formula 的对象"), std::string::npos);
  EXPECT_NE(cell_error(R"([{"type":"formula"}])").find("Excel 单元格必须是标量"), std::string::npos);
  EXPECT_NE(cell_error(R"([{"type":"formula","formula":1}])").find("Excel 公式对象需要字符串 formula"), std::string::npos);
}

}  // namespace
}  // namespace velmora::chat_files
