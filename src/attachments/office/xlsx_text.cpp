/*
 * Writes the sheets of an XLSX workbook as text, in the order XlsxWorkbook lists them. For each
 * worksheet it reads the cells, settles every cell's formula through xlsx_formula_text and passes
 * value and formula to append_cell_line. Shared formulas depend on cell order: an anchor has to be
 * met before the cells that refer to it.
 */
#include <map>
#include <set>

#include "attachments/office/workbook_text.hpp"
#include "attachments/office/xlsx_workbook.hpp"

namespace velmora::attachments::office {

namespace {

// A shared formula's text and the position it was written for, counted from 0.
struct SharedAnchor {
  std::string text;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// The formula text of a cell, resolving shared formulas through the table.
core::Result<std::optional<std::string>> xlsx_formula_text(const XlsxCell& cell,
                                                          std::map<std::uint32_t, SharedAnchor>& anchors,
                                                          bool& unresolved) {
  const XlsxFormula& formula = cell.formula;
  switch (formula.form) {
    case XlsxFormula::Form::None: return std::optional<std::string>{};
    case XlsxFormula::Form::Plain: return std::optional<std::string>(formula.text);
    case XlsxFormula::Form::SharedAnchor:
      // A later anchor with the same index replaces the earlier one for the cells that follow.
      anchors[formula.shared_index] = {formula.text, formula.anchor_row, formula.anchor_column};
      return std::optional<std::string>(formula.text);
    case XlsxFormula::Form::SharedReference: break;
  }
  const auto anchor = anchors.find(formula.shared_index);
  if (anchor == anchors.end()) {
    // No anchor seen yet for this index. The cell keeps a placeholder naming it, and the caller
    // adds one warning per sheet.
    unresolved = true;
    return std::optional<std::string>("[共享公式 " + std::to_string(formula.shared_index) + "]");
  }
  // The distance may be negative, hence the signed 64-bit values. An anchor in C2 with "A2*2" used
  // from C5 gives 3 rows and 0 columns, so "A5*2".
  auto shifted = shift_shared_formula(anchor->second.text,
                                      std::int64_t{cell.row} - std::int64_t{anchor->second.row},
                                      std::int64_t{cell.column} - std::int64_t{anchor->second.column});
  if (!shifted) return core::fail(spreadsheet_read_error(shifted.error()));
  return std::optional<std::string>(std::move(*shifted));
}

}  // namespace

core::Result<void> extract_xlsx_text(std::string_view bytes, SpreadsheetText& sheet_text) {
  auto workbook = XlsxWorkbook::open(bytes);
  if (!workbook) return core::fail(spreadsheet_read_error(workbook.error()));
  // Tested up front so that no sheet is read from a workbook that would be refused later anyway.
  if (workbook->sheets().size() > kSpreadsheetMaxSheets) return core::fail("电子表格工作表过多");
  std::set<std::string, std::less<>> names;
  for (const XlsxSheet& sheet : workbook->sheets()) {
    // Names are compared exactly, so two that differ only in case both pass.
    if (!names.insert(sheet.name).second) return core::fail("XLSX 包含重复工作表名称");
    auto header = append_sheet_header(sheet_text, sheet.name);
    VELMORA_TRY(header);
    if (!sheet.worksheet) {
      sheet_text.warnings.push_back("工作表 " + sheet.name + " 的类型不包含可读取的表格单元格");
      continue;
    }
    auto cells = workbook->read_cells(sheet);
    if (!cells) return core::fail(spreadsheet_read_error(cells.error()));
    // Created anew for each sheet, so an index used on one sheet cannot resolve to another sheet's
    // formula.
    std::map<std::uint32_t, SharedAnchor> anchors;
    bool unresolved = false;
    for (const XlsxCell& cell : *cells) {
      auto formula = xlsx_formula_text(cell, anchors, unresolved);
      VELMORA_TRY(formula);
      // The view borrows from formula, which lives until the end of this iteration.
      auto line = append_cell_line(sheet_text, cell.row, cell.column, cell.value,
                                   *formula ? std::optional<std::string_view>(**formula) : std::nullopt);
      VELMORA_TRY(line);
    }
    if (unresolved) sheet_text.warnings.push_back("工作表 " + sheet.name + " 中有公式无法恢复，已保留可用的缓存值");
  }
  return {};
}

}  // namespace velmora::attachments::office
