/*
 * Checks spreadsheet extraction from archive bytes to finished text, for XLSX and ODS. Parts are
 * written as XML strings, zipped by the fixture helpers and passed to extract_spreadsheet_text
 * through read_ok or read_error. The SpreadsheetPackage tests call read_spreadsheet_package
 * instead, the step that checks the archive and its XML parts. One test makes its workbook with
 * openpyxl in a Python subprocess, and a few lines call shift_shared_formula or extract_ods_text
 * directly.
 */
#include "attachments/office/workbook_text.hpp"

#include <gtest/gtest.h>

#include "attachments/office/spreadsheet_package.hpp"
#include "attachments/office/xlsx_workbook.hpp"
#include "attachments_office/office_fixtures.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::attachments::office {
namespace {

using namespace fixtures;

// Throws on failure, so the test ends with the extractor's message and no caller touches a missing
// result.
ExtractedDocumentText read_ok(const std::string& bytes, std::string_view extension) {
  auto result = extract_spreadsheet_text(bytes, extension);
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

// Returns an empty string when extraction unexpectedly succeeds, so a comparison with an expected
// message fails as well. The streamed result->text is evaluated only when the expectation fails,
// which is when a value exists.
std::string read_error(const std::string& bytes, std::string_view extension) {
  auto result = extract_spreadsheet_text(bytes, extension);
  EXPECT_FALSE(result.has_value()) << result->text;
  return result ? "" : result.error();
}

std::string xlsx_of(const std::vector<std::pair<std::string, std::string>>& sheets,
                    const std::vector<std::string>& strings = {}) {
  return zip_of(xlsx_parts(sheets, strings));
}

TEST(XlsxText, FormulaWithCachedValue) {
  const auto result = read_ok(
      xlsx_of({{"Sheet1", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>SUM(A1)</f><v>1</v></c></row>"}}),
      "xlsx");
  EXPECT_EQ(result.text, "工作表 Sheet1\nA1\t1\nB1\t公式 SUM(A1)\t缓存值 1\n");
  const std::vector<TextSection> sections{{"Sheet1", 0}};
  EXPECT_EQ(result.sections, sections);
  EXPECT_TRUE(result.has_text);
}

TEST(XlsxText, ValueKindsAndPositions) {
  // Only the first row and its first cell carry a position. A cell without one takes the next
  // column and a row without one the next row, which gives B2 to F2 and then A3.
  const std::string cells =
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r>"
      "<rPh><t>phonetic</t></rPh></is></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#GETTING_DATA</v></c>"
      "<c t=\"str\"><f>A1&amp;\"x\"</f><v>text</v></c><c t=\"d\"><v>2024-01-02T00:00:00</v></c></row>"
      "<row><c><v>2.50</v></c><c s=\"3\"><v>45292</v></c><c><v>1E21</v></c><c><f>NOW()</f></c><c/><c><v> </v></c></row>";
  const auto result = read_ok(xlsx_of({{"数据", cells}}, {"zero", "one &lt;1&gt;"}), "XLSX");
  // Phonetic text is dropped, #GETTING_DATA becomes #DATA!, and the styled 45292 stays a plain
  // number. The empty cell at E3 and the blank one at F3 write no line.
  EXPECT_EQ(result.text,
            "工作表 数据\nA2\tone <1>\nB2\tinline\nC2\ttrue\nD2\t#DATA!\nE2\t公式 A1&\"x\"\t缓存值 text\n"
            "F2\t2024-01-02T00:00:00\nA3\t2.5\nB3\t45292\nC3\t1000000000000000000000\nD3\t公式 NOW()\n");
}

// openpyxl writes formulas without computing them: <f>A1*2</f><v></v>.
TEST(XlsxText, FormulasWrittenByOpenpyxlHaveNoValue) {
  test::TempDir dir;
  const auto book = dir / "made.xlsx";
  const auto made = test::run_process(
      {test::kTestPython, "-c",
       "import sys, openpyxl\n"
       "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Daten'\n"
       "ws['A1'] = 21; ws['B1'] = '=A1*2'; ws['C1'] = 1.5e300; ws['D1'] = 0.1\n"
       "wb.save(sys.argv[1])\n",
       book.string()});
  // Stops here if the script failed, as there would be no workbook to read.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto result = read_ok(test::read_file_text(book), "xlsx");
  EXPECT_EQ(result.text, "工作表 Daten\nA1\t21\nB1\t公式 A1*2\nC1\t15" + std::string(299, '0') + "\nD1\t0.1\n");
}

TEST(XlsxText, CellErrorsNameTheSheetAndCell) {
  // Each description names the sheet and the cell, so a bad value can be found in a large
  // workbook. The third case supplies no shared strings, so index 7 has no target.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<row r=\"3\"><c r=\"C3\"><v>abc</v></c></row>", "sheet Zahlen, cell C3: a number cell holds abc"},
      {"<row r=\"1\"><c r=\"AA1\" t=\"b\"><v>2</v></c></row>", "sheet Zahlen, cell AA1: a boolean cell holds 2"},
      {"<row r=\"2\"><c r=\"B2\" t=\"s\"><v>7</v></c></row>",
       "sheet Zahlen, cell B2: a cell names a shared string that does not exist"}};
  for (const auto& [cells, description] : cases)
    EXPECT_EQ(read_error(xlsx_of({{"Zahlen", cells}}), "xlsx"), "无法读取电子表格：" + description) << cells;
}

TEST(XlsxText, SharedFormulasAreShiftedFromTheirAnchor) {
  // C1 uses group 4 before its anchor C2 has been read, and D3 uses group 9, which has no anchor;
  // both get a placeholder. D2 and C3 follow the anchor and take its formula, moved by one column
  // and one row.
  const std::string cells =
      "<row r=\"1\"><c r=\"C1\"><f t=\"shared\" si=\"4\"/><v>7</v></c></row>"
      "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:D3\" si=\"4\">A2+$B$1+LOG10(B2)+Sheet1!A2</f><v>1</v></c>"
      "<c r=\"D2\"><f t=\"shared\" si=\"4\"/><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"4\"/><v>3</v></c><c r=\"D3\"><f t=\"shared\" si=\"9\"/></c></row>";
  const auto result = read_ok(xlsx_of({{"S", cells}}), "xlsx");
  // The shift leaves $B$1 alone, and LOG10 too: it has the shape of a cell reference but is a
  // function name, while its argument B2 moves to C2. In Sheet1!A2 only the part after the
  // exclamation mark moves.
  EXPECT_EQ(result.text,
            "工作表 S\nC1\t公式 [共享公式 4]\t缓存值 7\nC2\t公式 A2+$B$1+LOG10(B2)+Sheet1!A2\t缓存值 1\n"
            "D2\t公式 B2+$B$1+LOG10(C2)+Sheet1!B2\t缓存值 2\nC3\t公式 A3+$B$1+LOG10(B3)+Sheet1!A3\t缓存值 3\n"
            "D3\t公式 [共享公式 9]\n");
  // Two formulas could not be restored, yet the sheet gets a single warning.
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], "工作表 S 中有公式无法恢复，已保留可用的缓存值");
  // Quoted text and quoted sheet names can look like references, so only C1 moves here.
  EXPECT_EQ(shift_shared_formula("\"A1\"&'B1'!C1", 1, 1).value(), "\"A1\"&'B1'!D2");
  // Moving A1 by minus one leaves the sheet, so there is no formula to return.
  EXPECT_FALSE(shift_shared_formula("A1", -1, 0).has_value());
}

TEST(XlsxText, ChartSheetsAndSheetNames) {
  Parts parts = xlsx_parts({{"Data", ""}, {"data", ""}});
  for (auto& [name, content] : parts)
    if (name == "xl/_rels/workbook.xml.rels")
      content = relationships({{"rId1", "worksheets/sheet1.xml"}}, "/worksheet",
                              std::string("<Relationship Id=\"rId2\" Type=\"") + kR +
                                  "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>");
  const auto result = read_ok(zip_of(parts), "xlsx");
  // The chart sheet keeps its header line, and names that differ only in case count as different.
  // Headers by themselves do not set has_text.
  EXPECT_EQ(result.text, "工作表 Data\n工作表 data\n");
  EXPECT_FALSE(result.has_text);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], "工作表 data 的类型不包含可读取的表格单元格");
  EXPECT_EQ(read_error(xlsx_of({{"Same", ""}, {"Same", ""}}), "xlsx"), "XLSX 包含重复工作表名称");
}

TEST(XlsxText, DispatcherChoices) {
  EXPECT_EQ(read_error("x", "csv"), "不支持此电子表格格式");
  EXPECT_EQ(read_error(zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}), "ods"),
            "ODS 缺少 content.xml");
  EXPECT_EQ(read_error(xlsx_of({}), "xlsx"), "电子表格中没有工作表");
  EXPECT_TRUE(read_error("not a zip", "xlsx").starts_with("无法读取电子表格："));
}

// Keeps no state between tests: the helpers zip the given parts, read them in XLSX mode and hand
// back the error or the acceptance.
class SpreadsheetPackage : public ::testing::Test {
 protected:
  static std::string xlsx_error(const Parts& parts) {
    auto result = read_spreadsheet_package(zip_of(parts), SpreadsheetPackageMode::Xlsx);
    EXPECT_FALSE(result.has_value());
    return result ? "" : result.error();
  }
  static bool xlsx_accepts(const Parts& parts) {
    auto result = read_spreadsheet_package(zip_of(parts), SpreadsheetPackageMode::Xlsx);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.has_value();
  }
};

TEST_F(SpreadsheetPackage, NamesThatCollide) {
  // XLSX names are compared with backslashes taken as slashes and case ignored, so these two are
  // one name.
  EXPECT_EQ(xlsx_error({{"xl/a.xml", "<a/>"}, {"XL\\a.xml", "<a/>"}}), "XLSX 压缩包包含冲突的文件名");
  EXPECT_EQ(xlsx_error({{"xl/A.xml", "<a/>"}, {"xl/a.xml", "<a/>"}}), "XLSX 压缩包包含冲突的文件名");
  EXPECT_EQ(read_spreadsheet_package(zip_of({{"a", "1"}, {"a", "2"}}), SpreadsheetPackageMode::Xlsx).error(),
            "电子表格压缩包包含重复文件名");
  // ODS names are not normalised.
  EXPECT_TRUE(read_spreadsheet_package(zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                               {"a.xml", "1"}, {"A.xml", "2"}}),
                                       SpreadsheetPackageMode::Ods));
}

TEST_F(SpreadsheetPackage, EntryCountAndSizeBudgets) {
  Parts parts;
  for (int i = 0; i < 1024; ++i) parts.emplace_back("f" + std::to_string(i), "x");
  EXPECT_TRUE(xlsx_accepts(parts));
  parts.emplace_back("one-more", "x");
  EXPECT_EQ(xlsx_error(parts), "电子表格压缩包文件过多");

  // Two budgets apply: one entry may fill kSpreadsheetEntryLimit, and the entries together may
  // fill twice that. The single byte in c.bin breaks the total, and the extra letter in the last
  // case breaks the entry limit.
  const std::string sixteen(kSpreadsheetEntryLimit, 'a');
  EXPECT_TRUE(xlsx_accepts({{"a.bin", sixteen}, {"b.bin", sixteen}}));
  EXPECT_EQ(xlsx_error({{"a.bin", sixteen}, {"b.bin", sixteen}, {"c.bin", "z"}}), "电子表格解压后过大");
  EXPECT_EQ(xlsx_error({{"a.bin", sixteen + "a"}}), "电子表格解压后过大");

  // Declared small, inflating larger: stopped at the declared size.
  test::RawZipEntry lying = test::deflated_entry("a.bin", std::string(100000, 'q'));
  lying.uncompressed_size = 10;
  EXPECT_EQ(read_spreadsheet_package(test::build_raw_zip({lying}), SpreadsheetPackageMode::Xlsx).error(),
            "电子表格压缩包大小无效");
  test::RawZipEntry encrypted = test::stored_entry("a.bin", "x");
  // Bit 0 of the ZIP flags marks an entry as encrypted; the stored data itself is plain.
  encrypted.flags = 1;
  EXPECT_TRUE(read_spreadsheet_package(test::build_raw_zip({encrypted}), SpreadsheetPackageMode::Xlsx)
                  .error()
                  .starts_with("无法读取电子表格："));
}

TEST_F(SpreadsheetPackage, XmlPartChecks) {
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<e>";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
  };
  EXPECT_TRUE(xlsx_accepts({{"x.xml", nested(128)}}));
  EXPECT_EQ(xlsx_error({{"x.xml", nested(129)}}), "电子表格 XML 嵌套过深");
  // The explicit lengths keep the zero bytes, at which a plain literal would end. These two cases
  // are UTF-16 in either byte order, and the second is caught in a .bin entry.
  EXPECT_EQ(xlsx_error({{"x.xml", std::string("\xFF\xFE<\0a\0", 6)}}), "XLSX XML 必须使用 UTF-8");
  EXPECT_EQ(xlsx_error({{"x.bin", std::string("\xFE\xFF\0<", 4)}}), "XLSX XML 必须使用 UTF-8");
  EXPECT_EQ(xlsx_error({{"x.xml", "<a>\xFF</a>"}}), "XLSX XML 必须使用 UTF-8");
  EXPECT_EQ(xlsx_error({{"x.xml", "<!DOCTYPE a><a/>"}}), "电子表格 XML 包含不支持的文档类型声明");
  // Missing end tags count as incomplete XML, while a mismatched tag or a repeated attribute is
  // reported as a read error.
  EXPECT_EQ(xlsx_error({{"x.xml", "<a><b>"}}), "电子表格 XML 不完整");
  EXPECT_TRUE(xlsx_error({{"x.xml", "<a></b>"}}).starts_with("无法读取电子表格："));
  EXPECT_TRUE(xlsx_error({{"x.xml", "<a b='1' b='2'/>"}}).starts_with("无法读取电子表格："));
  // Content that looks like XML is scanned whatever its name; other content is not.
  EXPECT_EQ(xlsx_error({{"x.bin", " \n<a>"}}), "电子表格 XML 不完整");
  EXPECT_TRUE(xlsx_accepts({{"x.bin", "x<a>"}, {"\xEF\xBB\xBFy.bin", ""}}));
}

TEST_F(SpreadsheetPackage, CoordinatesCountsAndRelationships) {
  // These checks go by element and attribute names, so they apply although the part is just called
  // x.xml. Both directions of a range count: A2:B1 has its columns in order but its rows reversed.
  // A count that is not a number gets the same error as one that is too high.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"<c r=\"XFE1\"/>", "电子表格单元格坐标无效或超出范围"},
      {"<row r=\"0\"/>", "电子表格单元格坐标无效或超出范围"},
      {"<row r=\"00000001\"/>", "电子表格单元格坐标无效或超出范围"},
      {"<f ref=\"B2:A1\"/>", "电子表格单元格坐标无效或超出范围"},
      {"<dimension ref=\"A2:B1\"/>", "电子表格单元格坐标无效或超出范围"},
      {"<sst uniqueCount=\"200001\"/>", "电子表格单元格过多"},
      {"<sst uniqueCount=\"many\"/>", "电子表格单元格过多"},
      {"<w><sheet r:id=\"a\" xmlns:r=\"u\"/><sheet r:id=\"a\" xmlns:r=\"u\"/></w>", "XLSX 工作表引用了相同的内容"},
  };
  for (const auto& [xml, error] : refused) EXPECT_EQ(xlsx_error({{"x.xml", xml}}), error) << xml;
  EXPECT_TRUE(xlsx_accepts({{"x.xml", "<w><c r=\"xfd1048576\"/><row r=\"0000001\"/><f ref=\"A1\"/>"
                                      "<dimension ref=\"A1:B2\"/><sst uniqueCount=\"+200000\"/></w>"}}));

  std::string sheets = "<sheets>";
  for (int i = 0; i <= 256; ++i) sheets += "<sheet/>";
  EXPECT_EQ(xlsx_error({{"x.xml", sheets + "</sheets>"}}), "电子表格工作表过多");
  std::string cells = "<d>";
  for (int i = 0; i < 100001; ++i) cells += "<c/>";
  // Each part holds 100001 cells and the two together 200002, so the count has to run across parts
  // to refuse them.
  EXPECT_EQ(xlsx_error({{"a.xml", cells + "</d>"}, {"b.xml", cells + "</d>"}}), "电子表格单元格过多");

  const std::string worksheet = std::string(kR) + "/worksheet";
  auto rels = [&](const std::string& body) { return std::string("<Relationships>") + body + "</Relationships>"; };
  auto rel = [&](const std::string& id, const std::string& attributes) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + worksheet + "\" " + attributes + "/>";
  };
  // The first target is relative to xl and the second starts at the archive root; with case
  // ignored, both name xl/worksheets/s.xml.
  EXPECT_EQ(xlsx_error({{"xl/_rels/workbook.xml.rels",
                         rels(rel("a", "Target=\"worksheets/s.xml\"") + rel("b", "Target=\"/xl/Worksheets/S.xml\""))}}),
            "XLSX 工作表引用了相同的内容");
  EXPECT_EQ(xlsx_error({{"r.rels", rels(rel("a", ""))}}), "XLSX 缺少工作表内容位置");
  EXPECT_EQ(xlsx_error({{"r.rels", rels(rel("a", "Target=\"x\" TargetMode=\"External\""))}}), "XLSX 包含外部工作表引用");
  EXPECT_EQ(xlsx_error({{"r.rels", rels(rel("a", "Target=\"x\"") + rel("a", "Target=\"y\""))}}),
            "XLSX 包含重复的关系标识");
}

TEST_F(SpreadsheetPackage, OdsMimetype) {
  const std::string content = ods_content("");
  // In ODS mode the reader returns content.xml itself, and it finds mimetype even when that is not
  // the first entry.
  EXPECT_EQ(*read_spreadsheet_package(zip_of({{"content.xml", content},
                                              {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}),
                                      SpreadsheetPackageMode::Ods),
            content);
  // The type is compared exactly, so a trailing line feed is enough for a refusal.
  EXPECT_EQ(read_spreadsheet_package(
                zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet\n"}, {"content.xml", content}}),
                SpreadsheetPackageMode::Ods)
                .error(),
            "附件不是 ODS 工作簿");
  EXPECT_EQ(read_spreadsheet_package(zip_of({{"content.xml", content}}), SpreadsheetPackageMode::Ods).error(),
            "附件不是 ODS 工作簿");
}

// The name goes into the attribute unescaped, so callers must pass it already written as XML.
std::string table(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

TEST(OdsText, RepeatsParagraphsAndValues) {
  // The first row stands for two rows of three cells. The last one fills the sheet exactly, 2 + 1
  // + 1048573 = 1048576 rows, and being empty it writes no lines and does not run into the cell
  // limit.
  const std::string rows =
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"3\" "
      "office:value-type=\"string\"><text:p>r</text:p></table:table-cell></table:table-row>"
      "<table:table-row-group><table:table-row>"
      "<table:table-cell><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c</text:p><text:p>d<text:line-break/>"
      "<text:span>e<text:s/>f</text:span></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1e3\"><text:p>1,000.00</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=[.B3]*2\" office:value=\"2000\"><text:p>2000</text:p></table:table-cell>"
      "<table:table-cell office:boolean-value=\"1\"/><table:table-cell office:date-value=\"2024-01-02\"/>"
      "<table:covered-table-cell><text:p/></table:covered-table-cell>"
      "<table:table-cell/><table:table-cell office:value-type=\"string\"/>"
      "<table:table-cell><table:table><table:table-row><table:table-cell><text:p>nested</text:p>"
      "</table:table-cell></table:table-row></table:table><office:annotation><text:p>note</text:p>"
      "</office:annotation></table:table-cell>"
      "</table:table-row></table:table-row-group>"
      "<table:table-row table:number-rows-repeated=\"1048573\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row>";
  const auto result = read_ok(ods_of(table("Sheet &amp; 1", rows) + table("Empty", "")), "ods");
  // Values come from the attributes, not the shown text: B3 is 1e3, kept as written and not
  // expanded as in XLSX. F3 and H3 write an empty value because one has a paragraph and the other
  // a string type; G3 has neither and only takes up its column. The nested table and the note in
  // I3 yield nothing.
  EXPECT_EQ(result.text,
            "工作表 Sheet & 1\nA1\tr\nB1\tr\nC1\tr\nA2\tr\nB2\tr\nC2\tr\n"
            "A3\ta   b\tc\nd\ne f\nB3\t1e3\nC3\t公式 of:=[.B3]*2\t缓存值 2000\nD3\ttrue\nE3\t2024-01-02\nF3\t\n"
            "H3\t\n工作表 Empty\n");
  const std::vector<TextSection> sections{{"Sheet & 1", 0}, {"Empty", result.text.find("工作表 Empty")}};
  EXPECT_EQ(result.sections, sections);
}

TEST(OdsText, Refusals) {
  // Repeats are checked against the room left, so one more row after 1048576 fails just as a count
  // of 1048577 does. Boolean values are case-sensitive: TRUE fails here, although 1 is accepted in
  // the test above. XML itself does not define the nbsp entity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<table:table/>", "无法读取 ODS 工作簿结构"},
      {table("T", "<x:row/>"), "无法读取 ODS 工作簿结构"},
      {table("T", "<table:table-row><table:table-cell office:value=\"abc\"/></table:table-row>"),
       "无法读取 ODS 工作簿结构"},
      {table("T", "<table:table-row><table:table-cell office:boolean-value=\"TRUE\"/></table:table-row>"),
       "无法读取 ODS 工作簿结构"},
      {table("T", "<table:table-row><table:table-cell><text:p>&nbsp;</text:p></table:table-cell></table:table-row>"),
       "无法读取 ODS 工作簿结构"},
      {table("T", "<table:table-row table:number-rows-repeated=\"1048577\"/>"), "电子表格单元格坐标无效或超出范围"},
      {table("T", "<table:table-row table:number-rows-repeated=\"1048576\"/><table:table-row/>"),
       "电子表格单元格坐标无效或超出范围"},
      {table("T", "<table:table-row><table:table-cell table:number-columns-repeated=\"0\"/></table:table-row>"),
       "电子表格单元格坐标无效或超出范围"},
      {table("T", "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/><table:table-cell/>"
                  "</table:table-row>"),
       "电子表格单元格坐标无效或超出范围"},
      {table("T", "<table:table-row><table:table-cell><text:p><text:s text:c=\"4194305\"/></text:p>"
                  "</table:table-cell></table:table-row>"),
       "电子表格单元格坐标无效或超出范围"},
  };
  for (const auto& [tables, error] : cases) EXPECT_EQ(read_error(ods_of(tables), "ods"), error) << tables;
  // An attribute with an undeclared prefix is passed over.
  EXPECT_EQ(read_ok(ods_of(table("T", "<table:table-row><table:table-cell x:y=\"1\"><text:p>v</text:p>"
                                      "</table:table-cell></table:table-row>")),
                    "ods")
                .text,
            "工作表 T\nA1\tv\n");
  EXPECT_EQ(read_error(zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml", "<!DOCTYPE x>" + ods_content("")}}),
                        "ods"),
            "电子表格 XML 包含不支持的文档类型声明");
  SpreadsheetText text;
  EXPECT_EQ(extract_ods_text("\xFF", text).error(), "ODS XML 必须使用 UTF-8");
  const std::string content = ods_content("");
  // Cuts the document before its closing tags. The ODS parser calls this a structure error, where
  // the package check speaks of incomplete XML.
  const std::string cut = content.substr(0, content.find("</office:spreadsheet>"));
  EXPECT_EQ(extract_ods_text(cut, text).error(), "无法读取 ODS 工作簿结构");
}

TEST(OdsText, RepeatedValuesStopAtTheCellLimit) {
  // One row and one cell element expand to 1000 * 201 = 201000 cells, so the limit has to count
  // repeats and not elements.
  const std::string rows =
      "<table:table-row table:number-rows-repeated=\"1000\"><table:table-cell table:number-columns-repeated=\"201\" "
      "office:value=\"1\"/></table:table-row>";
  EXPECT_EQ(read_error(ods_of(table("T", rows)), "ods"), "电子表格单元格过多");
}

}  // namespace
}  // namespace velmora::attachments::office
