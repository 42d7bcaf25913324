/*
 * Builds small XLS workbooks in memory and checks the extracted text, the warnings or the error
 * message. BIFF records from the fixtures go through xls_of into a compound file, and read_ok or
 * read_error takes the expected outcome of the extraction. For damaged or rearranged workbooks the
 * tests edit the finished bytes at known offsets, so they depend on the record layout the fixtures
 * write. The last two tests call the container reader and the formula printer directly.
 */
#include <gtest/gtest.h>

#include "attachments/office/biff_workbook.hpp"
#include "attachments/office/compound_file.hpp"
#include "attachments/office/workbook_text.hpp"
#include "attachments_office/xls_fixtures.hpp"

namespace velmora::attachments::office {
namespace {

using namespace fixtures;

std::string xls_of(const std::vector<BiffSheetSpec>& sheets, const std::vector<std::string>& strings = {},
                   const std::string& globals_extra = {}) {
  return compound_file("Workbook", biff_workbook_stream(sheets, strings, globals_extra));
}

ExtractedDocumentText read_ok(const std::string& bytes) {
  auto result = extract_spreadsheet_text(bytes, "XLS");
  // Throwing ends the test with the extraction's own message; a fatal gtest assertion cannot be
  // used in a function that returns a value.
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

std::string read_error(const std::string& bytes) {
  auto result = extract_spreadsheet_text(bytes, "xls");
  // gtest evaluates the streamed text only when the check fails, which is when result holds a
  // value to read.
  EXPECT_FALSE(result.has_value()) << result->text;
  return result ? "" : result.error();
}

// ptgRef A1 (both relative), ptgInt 2, ptgAdd: "A1+2".
const std::string kA1PlusTwo = std::string("\x44", 1) + le_bytes(0, 2) + le_bytes(0xC000, 2) + "\x1E" + le_bytes(2, 2) + "\x03";

TEST(XlsText, CellsInRowOrderWithFormulasAndStrings) {
  // Rows and columns count from 0, and the records are out of order: A2, B1, then A1. The label's
  // 1 indexes the string table, giving "one". The cached 3.5 differs from the 3 that A1+2 would
  // give, so a recalculated result would show.
  const std::string cells = biff_number(1, 0, 2.5) + biff_label_sst(0, 1, 1) + biff_number(0, 0, 1) +
                            biff_formula(1, 1, 3.5, kA1PlusTwo) +
                            // SUM(A1:B1) through the attribute shortcut, and a call by the variable-argument form.
                            biff_formula(2, 0, 3, std::string("\x25", 1) + le_bytes(0, 2) + le_bytes(0, 2) +
                                                      le_bytes(0xC000, 2) + le_bytes(0xC001, 2) + "\x19\x10" +
                                                      le_bytes(0, 2)) +
                            biff_formula(2, 1, 1, std::string("\x1E", 1) + le_bytes(1, 2) + "\x1E" + le_bytes(2, 2) +
                                                      "\x42\x02" + le_bytes(6, 2));
  const auto result = read_ok(xls_of({{"Sheet1", cells, 0}}, {"zero", "one"}));
  EXPECT_EQ(result.text,
            "工作表 Sheet1\nA1\t1\nB1\tone\nA2\t2.5\nB2\t公式 A1+2\t缓存值 3.5\nA3\t公式 SUM(A1:B1)\t缓存值 3\n"
            "B3\t公式 MIN(1,2)\t缓存值 1\n");
  EXPECT_TRUE(result.warnings.empty());
}

TEST(XlsText, FormulasWeCannotPrintKeepTheirCachedValue) {
  // ptgExp: part of a shared formula, whose text lives elsewhere.
  const std::string shared = std::string("\x01", 1) + le_bytes(0, 2) + le_bytes(0, 2);
  // Two unprintable formulas on one sheet add a single warning.
  const auto result = read_ok(xls_of({{"S", biff_formula(0, 0, 4, shared) + biff_formula(0, 1, 5, shared), 0}}));
  EXPECT_EQ(result.text, "工作表 S\nA1\t公式 [公式]\t缓存值 4\nB1\t公式 [公式]\t缓存值 5\n");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], "工作表 S 中有公式无法恢复，已保留可用的缓存值");
}

TEST(XlsText, SheetsFollowTheirListAndChartSheetsGetAWarning) {
  // Substreams written in the other order than the BOUNDSHEETs list them.
  std::string stream = biff_workbook_stream({{"First", biff_number(0, 0, 1), 0}, {"Second", biff_number(0, 0, 2), 0}});
  const auto first_bof = stream.find(biff_bof(0x0010));
  const auto second_bof = stream.find(biff_bof(0x0010), first_bof + 1);
  const std::string first = stream.substr(first_bof, second_bof - first_bof);
  const std::string second = stream.substr(second_bof);
  std::string swapped = stream.substr(0, first_bof) + second + first;
  // Point the BOUNDSHEETs at the moved substreams.
  const auto bound_first = swapped.find(std::string("\x85\x00", 2)) + 4;
  // Adding 4 skips the record's id and length to reach its offset field; searching on from the
  // first match finds the second sheet's record.
  const auto bound_second = swapped.find(std::string("\x85\x00", 2), bound_first) + 4;
  // The new order is globals, Second, First, so First now starts after Second's bytes. Overwriting
  // 4 bytes with 4 moves nothing else.
  swapped.replace(bound_first, 4, le_bytes(first_bof + second.size(), 4));
  swapped.replace(bound_second, 4, le_bytes(first_bof, 4));
  EXPECT_EQ(read_ok(compound_file("Workbook", swapped)).text, "工作表 First\nA1\t1\n工作表 Second\nA1\t2\n");

  const auto chart = read_ok(xls_of({{"Chart", "", 2}}));
  EXPECT_EQ(chart.text, "工作表 Chart\n");
  ASSERT_EQ(chart.warnings.size(), 1u);
  EXPECT_EQ(chart.warnings[0], "工作表 Chart 的类型不包含可读取的表格单元格");
}

TEST(XlsText, BookStreamsTrailingZerosAndLargeStreams) {
  const std::string stream = biff_workbook_stream({{"S", biff_number(0, 0, 7), 0}});
  EXPECT_EQ(read_ok(compound_file("Book", stream)).text, "工作表 S\nA1\t7\n");
  // Beyond the mini-stream cutoff, padded with zeros after the last substream.
  EXPECT_EQ(read_ok(compound_file("Workbook", stream + std::string(5000, '\0'))).text, "工作表 S\nA1\t7\n");
  std::string gap = biff_workbook_stream({{"A", "", 0}, {"B", "", 0}});
  // One zero byte between the substreams is refused, unlike the 5,000 after the last one. It also
  // pushes B's substream one byte past the offset its BOUNDSHEET gives.
  gap.insert(gap.find(biff_bof(0x0010), gap.find(biff_bof(0x0010)) + 1), 1, '\0');
  EXPECT_EQ(read_error(compound_file("Workbook", gap)), "无法读取 XLS 工作簿结构");
}

TEST(XlsText, EncryptedWorkbooksAreRefusedBeforeReading) {
  // The cell is written in plain form, so the refusal rests on the 0x002F record among the
  // globals.
  EXPECT_EQ(read_error(xls_of({{"S", biff_number(0, 0, 1), 0}}, {}, biff_record(0x002F, std::string(6, '\1')))),
            "无法读取加密的 XLS 工作簿");
}

TEST(XlsText, ColumnAndCellLimits) {
  // Each cell holds its column number. Column 250 is IQ (9 * 26 + 17 = 251, counted from 1) and
  // 255 is IV, the last one allowed.
  EXPECT_EQ(read_ok(xls_of({{"S", biff_mulrk(0, 250, 255), 0}})).text,
            "工作表 S\nIQ1\t250\nIR1\t251\nIS1\t252\nIT1\t253\nIU1\t254\nIV1\t255\n");
  EXPECT_EQ(read_error(xls_of({{"S", biff_mulrk(0, 250, 256), 0}})), "电子表格单元格坐标无效或超出范围");
  std::string broken = biff_mulrk(0, 1, 3);
  // Byte 2 is the low byte of the record's length. The two bytes appended below fill the longer
  // record, so the records after it stay aligned.
  broken[2] = static_cast<char>(broken[2] + 2);  // a length that does not match the columns
  broken += "xx";
  EXPECT_EQ(read_error(xls_of({{"S", broken, 0}})), "无法读取 XLS 工作簿结构");

  // 200,000 cells pass (repeats of one cell count each time); one more fails.
  std::string cells;
  // 800 rows of 250 cells make exactly 200,000.
  for (int row = 0; row < 800; ++row) cells += biff_mulrk(static_cast<std::uint16_t>(row), 0, 249);
  EXPECT_TRUE(extract_spreadsheet_text(xls_of({{"S", cells, 0}}), "xls").has_value());
  EXPECT_EQ(read_error(xls_of({{"S", cells + biff_number(0, 0, 1), 0}})), "电子表格单元格过多");
}

TEST(XlsText, StructuralFaults) {
  const std::string sheet = biff_number(0, 0, 1);
  std::string pointing_nowhere = biff_workbook_stream({{"S", sheet, 0}});
  // Offset 3 lies inside the first record's header, where no substream begins.
  pointing_nowhere.replace(pointing_nowhere.find(std::string("\x85\x00", 2)) + 4, 4, le_bytes(3, 4));
  EXPECT_EQ(read_error(compound_file("Workbook", pointing_nowhere)), "无法读取 XLS 工作簿结构");

  std::string cut = biff_workbook_stream({{"S", sheet, 0}});
  cut.resize(cut.size() - 2);
  EXPECT_EQ(read_error(compound_file("Workbook", cut)), "无法读取 XLS 工作簿结构");

  // This substream is well formed, but no BOUNDSHEET lists it.
  std::string extra_substream = biff_workbook_stream({{"S", sheet, 0}}) + biff_bof(0x0010) + biff_eof();
  EXPECT_EQ(read_error(compound_file("Workbook", extra_substream)), "无法读取 XLS 工作簿结构");

  EXPECT_TRUE(read_error("not a compound file").starts_with("无法读取电子表格："));
  EXPECT_TRUE(read_error(compound_file("Other", biff_workbook_stream({{"S", sheet, 0}}))).starts_with("无法读取电子表格："));
}

TEST(XlsText, TooManySheets) {
  std::vector<BiffSheetSpec> sheets;
  for (int i = 0; i < 257; ++i) sheets.push_back({"S" + std::to_string(i), "", 0});
  EXPECT_EQ(read_error(xls_of(sheets)), "电子表格工作表过多");
  // Leaves 256, the most that pass; sheets without cells still get a section each.
  sheets.pop_back();
  EXPECT_EQ(read_ok(xls_of(sheets)).sections.size(), 256u);
}

TEST(CompoundFile, RefusesLoopsAndOutOfRangeSectors) {
  // 5,000 bytes are above the 4,096-byte cutoff, so the stream lies in regular sectors chained
  // through the FAT.
  std::string file = compound_file("Workbook", std::string(5000, 'w'));
  auto opened = CompoundFile::open(file);
  ASSERT_TRUE(opened);
  auto stream = opened->find_stream("/WORKBOOK");
  ASSERT_TRUE(stream);
  EXPECT_EQ(opened->read_stream(*stream)->size(), 5000u);
  // Make the stream's first FAT link point at itself.
  std::string looping = file;
  const std::size_t fat = 512;
  const std::size_t first_data = 2;  // FAT, directory, then data
  // The FAT follows the 512-byte header, so its 4-byte entry for sector 2 is at 512 + 8 = 520.
  // Opening still succeeds below, since the loop is met when the stream is read.
  looping.replace(fat + 4 * first_data, 4, le_bytes(first_data, 4));
  auto reopened = CompoundFile::open(looping);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->read_stream(*reopened->find_stream("/Workbook")).has_value());
  std::string outside = file;
  outside.replace(0x30, 4, le_bytes(90000, 4));  // directory start far past the end
  EXPECT_FALSE(CompoundFile::open(outside).has_value());
}

TEST(BiffFormula, TokensWePrint) {
  EXPECT_EQ(biff_formula_text(kA1PlusTwo), "A1+2");
  // Row 4 and column 2 count from 0, giving C5. The two high column bits set in kA1PlusTwo are
  // clear here, which makes both parts absolute.
  const std::string absolute = std::string("\x24", 1) + le_bytes(4, 2) + le_bytes(2, 2);  // $C$5
  EXPECT_EQ(biff_formula_text(absolute + "\x15"), "($C$5)");
  const std::string text_and_true = std::string("\x17\x02\x00", 3) + "a\"" + "\x1D\x01";
  EXPECT_EQ(biff_formula_text(text_and_true), std::nullopt);  // two operands left over
  EXPECT_EQ(biff_formula_text(text_and_true + "\x08"), "\"a\"\"\"&TRUE");
  EXPECT_EQ(biff_formula_text(std::string("\x03", 1)), std::nullopt);  // an operator without operands
  EXPECT_EQ(biff_formula_text(std::string("\x1E\x01", 2)), std::nullopt);  // cut short
}

}  // namespace
}  // namespace velmora::attachments::office
