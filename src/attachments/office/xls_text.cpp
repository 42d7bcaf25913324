/*
 * Turns a legacy XLS workbook into sheet text in two passes over the same stream. prescan_workbook
 * first walks the raw records, enforces the limits and notes where sheets lie and which cells
 * exist. extract_xls_text then rebuilds a stream from the globals and the listed sheets, gives it
 * to read_biff_workbook, and compares the cells that come back with those the prescan saw. The
 * prescan decides which cells are written, so a value lost by the reader becomes an error and a
 * lost formula becomes a placeholder with a warning.
 */
#include <map>
#include <set>

#include "attachments/office/biff_records.hpp"
#include "attachments/office/biff_workbook.hpp"
#include "attachments/office/compound_file.hpp"
#include "attachments/office/workbook_text.hpp"

namespace velmora::attachments::office {

namespace {

using biff::le_field;

constexpr std::string_view kXlsStructure = "无法读取 XLS 工作簿结构";
constexpr std::size_t kMaxXlsSheets = 256;
// XLS columns run from 0 to 255. Rows need no such check: they are read as 16-bit numbers, which
// stay below kSpreadsheetMaxRows.
constexpr std::uint16_t kMaxXlsColumn = 255;

std::unexpected<std::string> xls_fail(std::string_view text) { return core::fail(std::string(text)); }

// The defaulted comparison orders by row, then column, so maps keyed by it yield cells in reading
// order.
struct CellKey {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  auto operator<=>(const CellKey&) const = default;
};

struct XlsSheetEntry {
  std::uint32_t offset = 0;
  std::size_t field_position = 0;  // where the offset lies in the stream
};

// One sheet's records from its opening BOF up to and including the matching EOF, as byte positions
// in the workbook stream.
struct XlsSubstream {
  std::size_t start = 0;
  std::size_t end = 0;
  // When records repeat a cell, the last one decides the flag.
  std::map<CellKey, bool> cells;  // true: a formula record
};

struct XlsPrescan {
  std::vector<XlsSheetEntry> entries;
  std::map<std::size_t, XlsSubstream> substreams;  // by start
  std::size_t globals_end = 0;
};

// Walks the workbook stream's records, enforcing the limits, and notes the
// sheets, their substreams and which cells hold formulas.
core::Result<XlsPrescan> prescan_workbook(std::string_view stream) {
  XlsPrescan scan;
  // Counts open BOF records. The first substream closed at depth 0 is the globals; later ones are
  // sheets. Records at depth 2 or more belong to a nested substream, so their cells are not taken
  // for the sheet's own.
  std::size_t depth = 0;
  bool globals_done = false;
  std::size_t cell_count = 0;
  XlsSubstream current;
  for (std::size_t at = 0; at < stream.size();) {
    // Zero bytes after the last substream are padding. Without this exit they would be read as a
    // record outside any substream and fail.
    if (depth == 0 && globals_done && stream[at] == '\0' &&
        stream.find_first_not_of('\0', at) == std::string_view::npos)
      break;
    if (stream.size() - at < biff::kRecordHeaderBytes) return xls_fail(kXlsStructure);
    const auto type = static_cast<std::uint16_t>(le_field(stream, at, 2));
    const std::size_t length = le_field(stream, at + 2, 2);
    // Compared by subtraction after the header check, so a length running past the end cannot
    // overflow the position.
    if (stream.size() - at - biff::kRecordHeaderBytes < length) return xls_fail(kXlsStructure);
    const std::string_view data = stream.substr(at + biff::kRecordHeaderBytes, length);
    const std::size_t next = at + biff::kRecordHeaderBytes + length;
    if (type == biff::kEof) {
      if (depth == 0) return xls_fail(kXlsStructure);
      if (--depth == 0) {
        if (!globals_done) {
          scan.globals_end = next;
          globals_done = true;
        } else {
          if (scan.substreams.size() >= kMaxXlsSheets) return xls_fail("电子表格工作表过多");
          current.end = next;
          scan.substreams[current.start] = std::move(current);
          current = {};
        }
      }
    } else if (type == biff::kBof) {
      // Only the outermost BOF sets the start; a nested one must not move it.
      if (depth == 0) current.start = at;
      ++depth;
    } else if (depth == 0) {
      return xls_fail(kXlsStructure);
    } else if (type == biff::kBoundSheet && depth == 1 && !globals_done) {
      if (scan.entries.size() >= kMaxXlsSheets) return xls_fail("电子表格工作表过多");
      if (length < 4) return xls_fail(kXlsStructure);
      // The offset is the first field of the record's data, so its position is just past the
      // record header. extract_xls_text overwrites it there later.
      scan.entries.push_back({le_field(data, 0, 4), at + biff::kRecordHeaderBytes});
    } else if (type == biff::kFilePass && !globals_done) {
      return xls_fail("无法读取加密的 XLS 工作簿");
    } else if (biff::is_cell_record(type) && depth == 1 && globals_done) {
      if (length < 4) return xls_fail(kXlsStructure);
      const auto row = static_cast<std::uint16_t>(le_field(data, 0, 2));
      const auto first = static_cast<std::uint16_t>(le_field(data, 2, 2));
      std::uint16_t last = first;
      if (type == biff::kMulRk) {
        last = static_cast<std::uint16_t>(le_field(data, length - 2, 2));
        // A kMulRk record holds 2 bytes of row, 2 of first column, 6 per cell and 2 of last
        // column. Columns 2 to 4 need 6 * 2 + 12 = 24 bytes. The order test comes first so that
        // the difference is not negative.
        if (last < first || length != 6u * (last - first) + 12u) return xls_fail(kXlsStructure);
      }
      if (last > kMaxXlsColumn) return xls_fail("电子表格单元格坐标无效或超出范围");
      // One kMulRk record counts once per column it covers; another cell record counts as one. The
      // total runs over the whole workbook, not per sheet, and is checked before the cells are
      // stored.
      cell_count += std::size_t{last} - first + 1;
      if (cell_count > kSpreadsheetMaxCells) return xls_fail("电子表格单元格过多");
      const bool formula = type == biff::kFormula || type == biff::kFormulaBiff4;
      for (std::uint32_t column = first; column <= last; ++column)
        current.cells[CellKey{row, static_cast<std::uint16_t>(column)}] = formula;
    }
    at = next;
  }
  // Equal counts here, plus the erase in extract_xls_text, make sheet entries and substreams match
  // one to one.
  if (depth != 0 || scan.entries.size() != scan.substreams.size()) return xls_fail(kXlsStructure);
  return scan;
}

// Overwrites four existing bytes, lowest byte first; the caller must make sure they lie within the
// string.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

core::Result<void> extract_xls_text(std::string_view bytes, SpreadsheetText& sheet_text) {
  auto file = CompoundFile::open(bytes);
  if (!file) return core::fail(spreadsheet_read_error(file.error()));
  auto stream = file->find_stream("/Workbook");
  // "/Book" is tried only when "/Workbook" is not found, and the error reported is that of the
  // second lookup.
  if (!stream) stream = file->find_stream("/Book");
  if (!stream) return core::fail(spreadsheet_read_error(stream.error()));
  // A stream cannot be larger than the file that holds it. Testing this before read_stream keeps a
  // false size from driving the read.
  if (stream->size > bytes.size()) return xls_fail(kXlsStructure);
  auto workbook_stream = file->read_stream(*stream);
  if (!workbook_stream) return core::fail(spreadsheet_read_error(workbook_stream.error()));
  if (workbook_stream->size() != stream->size) return xls_fail(kXlsStructure);

  auto scan = prescan_workbook(*workbook_stream);
  VELMORA_TRY(scan);

  // Pair each sheet entry with its substream and rebuild a workbook that
  // holds only the globals and those substreams, in sheet order.
  std::vector<XlsSubstream> sheets;
  for (const XlsSheetEntry& entry : scan->entries) {
    auto found = scan->substreams.find(entry.offset);
    if (found == scan->substreams.end()) return xls_fail(kXlsStructure);
    sheets.push_back(std::move(found->second));
    // Erased once used, so a second entry with the same offset finds nothing and fails.
    scan->substreams.erase(found);
  }
  // An empty stream passes the prescan with no entries and no substreams, and is refused here.
  if (scan->globals_end == 0) return xls_fail(kXlsStructure);
  std::string rebuilt = workbook_stream->substr(0, scan->globals_end);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Sheets move, so each entry must name its new start. With 500 bytes of globals and sheets of
    // 300 and 200 bytes, the offsets become 500 and 800. The patched fields lie inside the copied
    // globals because entries are collected only before those end.
    put_u32(rebuilt, scan->entries[i].field_position, static_cast<std::uint32_t>(rebuilt.size()));
    rebuilt.append(std::string_view(*workbook_stream).substr(sheets[i].start, sheets[i].end - sheets[i].start));
  }

  auto workbook = read_biff_workbook(rebuilt);
  if (!workbook) return core::fail(spreadsheet_read_error(workbook.error()));
  if (workbook->over_budget) return xls_fail("电子表格单元格过多");
  // The loop below pairs the two lists by index, which needs equal lengths.
  if (workbook->sheets.size() != sheets.size()) return xls_fail(kXlsStructure);

  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const BiffSheet& sheet = workbook->sheets[i];
    auto header = append_sheet_header(sheet_text, sheet.name);
    VELMORA_TRY(header);
    if (!sheet.worksheet) {
      sheet_text.warnings.push_back("工作表 " + sheet.name + " 的类型不包含可读取的表格单元格");
      continue;
    }
    // Points into sheet.cells, which must stay unchanged while the map is in use.
    std::map<CellKey, const BiffCell*> read_cells;
    for (const BiffCell& cell : sheet.cells) read_cells[CellKey{cell.row, cell.column}] = &cell;
    bool lost_formula = false;
    // Follows the prescan's cells rather than the reader's, which gives row and column order and
    // exposes cells the reader dropped.
    for (const auto& [key, formula_seen] : sheets[i].cells) {
      const auto found = read_cells.find(key);
      const BiffCell* cell = found == read_cells.end() ? nullptr : found->second;
      std::optional<std::string_view> formula;
      CellValue value;
      if (cell && cell->formula && cell->formula_text) {
        formula = *cell->formula_text;
        value = cell->value;
      } else if (cell) {
        value = cell->value;
        if (formula_seen || cell->formula) {
          // The formula exists but its text could not be recovered: the placeholder keeps that
          // visible next to the cached value, if there is one.
          formula = "[公式]";
          lost_formula = true;
        }
      } else if (formula_seen) {
        formula = "[公式]";
        lost_formula = true;
      } else {
        // A plain value the prescan saw has no counterpart in the reader's result. Failing avoids
        // presenting a text that silently lacks a cell.
        return xls_fail(kXlsStructure);
      }
      auto line = append_cell_line(sheet_text, key.row, key.column, value, formula);
      VELMORA_TRY(line);
    }
    if (lost_formula) sheet_text.warnings.push_back("工作表 " + sheet.name + " 中有公式无法恢复，已保留可用的缓存值");
  }
  return {};
}

}  // namespace velmora::attachments::office
