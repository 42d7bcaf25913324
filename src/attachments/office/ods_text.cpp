/*
 * Turns the content XML of an ODS workbook into the lines of a SpreadsheetText. read_xml drives
 * OdsReader with start, text and end events, and the reader compares depths to know which
 * spreadsheet, table, row, cell and paragraph is open. Cells are buffered in the open row and
 * written only when the row ends, so that a repeated row can be written several times. An error
 * raised by the reader comes back from read_xml as a Handler failure, and its text is passed on
 * unchanged.
 */
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "attachments/office/spreadsheet_checks.hpp"
#include "attachments/office/workbook_text.hpp"
#include "attachments/office/xml_events.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOdsStructure = "无法读取 ODS 工作簿结构";
constexpr std::string_view kOdsTextTooLarge = "电子表格提取文本过大";
constexpr std::uint32_t kMaxRowsRepeated = 1'048'576;
constexpr std::uint32_t kMaxColumnsRepeated = 16'384;
constexpr std::uint32_t kMaxSpaces = 4'194'304;

std::unexpected<std::string> ods_fail(std::string_view text) { return core::fail(std::string(text)); }

// Attributes of one namespace by local name; unbound prefixes are passed over.
template <class Visit>
core::Result<void> each_attribute(const XmlStart& element, std::string_view ns, Visit visit) {
  for (const XmlAttribute& attr : element.attributes) {
    if (attr.name.unbound || attr.name.ns != ns) continue;
    auto visited = visit(attr.name.local, attr.value);
    VELMORA_TRY(visited);
  }
  return {};
}

// from_chars takes no leading plus, so one is removed, but not before a second sign: "+5" passes
// and "+-5" fails. The whole text must be used up, so "12a" and an empty value fail, as does a
// value too large for a double, such as "1e999".
bool reads_as_number(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

struct OdsCellRecord {
  std::string text;
  std::optional<std::string> stored;
  std::optional<std::string> formula;
  std::uint32_t first_column = 0;
  // One past the last column: a cell at column 2 repeated 3 times has 2 and 5.
  std::uint32_t end_column = 0;
  std::size_t paragraphs = 0;
  bool string_flag = false;

  // A value stored in an attribute wins over the paragraph text. A record kept only for its
  // formula has neither and gives none.
  CellValue value() const {
    if (stored) return string_flag ? CellValue::of_text(*stored) : CellValue::displayed(*stored);
    if (string_flag || paragraphs > 0) return CellValue::of_text(text);
    return CellValue::none();
  }
};

class OdsReader final : public XmlHandler {
 public:
  explicit OdsReader(SpreadsheetText& sheet_text) : sheet_text_(sheet_text) {}

  // Depth decides as much as the name. A table must be a direct child of the spreadsheet, a cell
  // of its row and a paragraph of its cell, so a note's paragraphs or a table nested in a cell add
  // nothing. A row needs only an open table and no open row, which lets rows sit inside grouping
  // elements.
  core::Result<void> on_start(const XmlStart& element) override {
    ++depth_;
    if (element.name.unbound) return ods_fail(kOdsStructure);
    const std::string_view ns = element.name.ns;
    const std::string_view local = element.name.local;
    if (ns == kOfficeNs && local == "spreadsheet" && !spreadsheet_depth_) {
      spreadsheet_depth_ = depth_;
    } else if (ns == kTableNs && local == "table" && spreadsheet_depth_ && depth_ == *spreadsheet_depth_ + 1 &&
               !table_depth_) {
      return start_table(element);
    } else if (ns == kTableNs && local == "table-row" && table_depth_ && !row_) {
      return start_row(element);
    } else if (ns == kTableNs && (local == "table-cell" || local == "covered-table-cell") && row_ && !cell_ &&
               depth_ == row_->depth + 1) {
      return start_cell(element);
    } else if (ns == kTextNs && local == "p" && cell_ && !paragraph_depth_ && depth_ == cell_depth_ + 1) {
      // The newline goes between paragraphs, so two paragraphs get one, and an empty paragraph
      // still counts.
      if (cell_->paragraphs > 0) {
        auto fed = push_cell_text("\n");
        VELMORA_TRY(fed);
      }
      ++cell_->paragraphs;
      paragraph_depth_ = depth_;
    } else if (ns == kTextNs && paragraph_depth_) {
      return paragraph_child(element, local);
    }
    return {};
  }

  core::Result<void> on_end() override {
    // Only one element is open at each depth, so the depth alone tells which part ends here; an
    // unset optional equals no depth.
    const std::size_t depth = depth_--;
    if (paragraph_depth_ == depth) {
      paragraph_depth_.reset();
    } else if (cell_ && cell_depth_ == depth) {
      finish_cell();
    } else if (row_ && row_->depth == depth) {
      return finish_row();
    } else if (table_depth_ == depth) {
      table_depth_.reset();
    } else if (spreadsheet_depth_ == depth) {
      spreadsheet_depth_.reset();
    }
    return {};
  }

  core::Result<void> on_text(std::string_view text) override {
    if (!paragraph_depth_) return {};
    return push_cell_text(text);
  }

 private:
  struct OpenRow {
    std::size_t depth = 0;
    std::uint32_t repeat = 1;
    std::uint32_t next_column = 0;
    std::vector<OdsCellRecord> records;
    // Counts the text of each buffered cell once, whatever its column repeat.
    std::size_t text_total = 0;
  };

  core::Result<void> start_table(const XmlStart& element) {
    std::optional<std::string> name;
    auto read = each_attribute(element, kTableNs, [&](std::string_view local, std::string_view value) -> core::Result<void> {
      if (local == "name") name = std::string(value);
      return {};
    });
    VELMORA_TRY(read);
    if (!name) return ods_fail(kOdsStructure);
    auto header = append_sheet_header(sheet_text_, *name);
    VELMORA_TRY(header);
    table_depth_ = depth_;
    row_counter_ = 0;
    return {};
  }

  core::Result<void> start_row(const XmlStart& element) {
    std::uint32_t repeat = 1;
    auto read = each_attribute(element, kTableNs, [&](std::string_view local, std::string_view value) -> core::Result<void> {
      if (local != "number-rows-repeated") return {};
      auto count = parse_bounded_count(value, kMaxRowsRepeated);
      VELMORA_TRY(count);
      repeat = *count;
      return {};
    });
    VELMORA_TRY(read);
    // The whole repeated block must fit within the row limit, even if the row turns out to be
    // empty.
    if (std::uint64_t{row_counter_} + repeat > kSpreadsheetMaxRows) return ods_fail("电子表格单元格坐标无效或超出范围");
    row_ = OpenRow{depth_, repeat, 0, {}, 0};
    return {};
  }

  core::Result<void> start_cell(const XmlStart& element) {
    OdsCellRecord cell;
    std::uint32_t repeat = 1;
    auto table = each_attribute(element, kTableNs, [&](std::string_view local, std::string_view value) -> core::Result<void> {
      if (local == "number-columns-repeated") {
        auto count = parse_bounded_count(value, kMaxColumnsRepeated);
        VELMORA_TRY(count);
        repeat = *count;
      } else if (local == "formula") {
        cell.formula = std::string(value);
      }
      return {};
    });
    VELMORA_TRY(table);
    // string_flag makes OdsCellRecord::value give text instead of a displayed value, and it takes
    // effect whichever order the attributes come in. A date or time keeps its attribute text,
    // while a boolean becomes "true" or "false" without the flag.
    auto office = each_attribute(element, kOfficeNs, [&](std::string_view local, std::string_view value) -> core::Result<void> {
      if (local == "value") {
        if (!reads_as_number(value)) return ods_fail(kOdsStructure);
        cell.stored = std::string(value);
      } else if (local == "value-type") {
        if (value == "string") cell.string_flag = true;
      } else if (local == "date-value" || local == "time-value" || local == "string-value") {
        cell.string_flag = true;
        cell.stored = std::string(value);
      } else if (local == "boolean-value") {
        if (value == "1" || value == "true") cell.stored = "true";
        else if (value == "0" || value == "false") cell.stored = "false";
        else return ods_fail(kOdsStructure);
      }
      return {};
    });
    VELMORA_TRY(office);
    if (std::uint64_t{row_->next_column} + repeat > kSpreadsheetMaxColumns)
      return ods_fail("电子表格单元格坐标无效或超出范围");
    cell.first_column = row_->next_column;
    cell.end_column = row_->next_column + repeat;
    row_->next_column += repeat;
    // What this cell may still add after the row's earlier cells. The cell's text never grows past
    // this budget, which keeps the subtractions in push_cell_text and paragraph_child from
    // wrapping below zero.
    cell_budget_ = kSpreadsheetTextLimit - std::min(kSpreadsheetTextLimit, row_->text_total);
    cell_ = std::move(cell);
    cell_depth_ = depth_;
    return {};
  }

  core::Result<void> paragraph_child(const XmlStart& element, std::string_view local) {
    if (local == "tab") return push_cell_text("\t");
    if (local == "line-break") return push_cell_text("\n");
    if (local != "s") return {};
    // Without a c attribute the element stands for one space; a c of 3 gives three. The count is
    // compared with the budget before the append, so a huge count allocates nothing.
    std::uint32_t spaces = 1;
    auto read = each_attribute(element, kTextNs, [&](std::string_view name, std::string_view value) -> core::Result<void> {
      if (name != "c") return {};
      auto count = parse_bounded_count(value, kMaxSpaces);
      VELMORA_TRY(count);
      spaces = *count;
      return {};
    });
    VELMORA_TRY(read);
    if (cell_budget_ - cell_->text.size() < spaces) return ods_fail(kOdsTextTooLarge);
    cell_->text.append(spaces, ' ');
    return {};
  }

  core::Result<void> push_cell_text(std::string_view text) {
    if (cell_budget_ - cell_->text.size() < text.size()) return ods_fail(kOdsTextTooLarge);
    cell_->text.append(text);
    return {};
  }

  void finish_cell() {
    OdsCellRecord cell = std::move(*cell_);
    cell_.reset();
    // A cell with no flag, value, paragraph or formula is dropped, but start_cell has already
    // moved next_column. An empty cell repeated 5 times at the start of a row still puts the next
    // cell in column 5.
    if (!cell.string_flag && !cell.stored && cell.paragraphs == 0 && !cell.formula) return;
    row_->text_total += cell.text.size();
    row_->records.push_back(std::move(cell));
  }

  core::Result<void> finish_row() {
    const OpenRow row = std::move(*row_);
    row_.reset();
    // With row_counter_ at 2 and a repeat of 3, the records are written for rows 2, 3 and 4, and
    // the counter then moves to 5. A row without records leaves the loop at once, so a long run of
    // blank rows costs nothing but still shifts the rows after it.
    for (std::uint32_t index = row_counter_; index < row_counter_ + row.repeat && !row.records.empty(); ++index) {
      for (const OdsCellRecord& record : row.records) {
        const CellValue value = record.value();
        for (std::uint32_t column = record.first_column; column < record.end_column; ++column) {
          auto line = append_cell_line(sheet_text_, index, column, value,
                                       record.formula ? std::optional<std::string_view>(*record.formula) : std::nullopt);
          VELMORA_TRY(line);
        }
      }
    }
    row_counter_ += row.repeat;
    return {};
  }

  SpreadsheetText& sheet_text_;
  std::size_t depth_ = 0;
  std::optional<std::size_t> spreadsheet_depth_;
  std::optional<std::size_t> table_depth_;
  std::uint32_t row_counter_ = 0;
  std::optional<OpenRow> row_;
  std::optional<OdsCellRecord> cell_;
  std::size_t cell_depth_ = 0;
  std::size_t cell_budget_ = 0;
  std::optional<std::size_t> paragraph_depth_;
};

}  // namespace

// Lines go into sheet_text as rows end, so after a failure it may already hold part of the
// workbook.
core::Result<void> extract_ods_text(std::string_view content, SpreadsheetText& sheet_text) {
  if (!core::is_valid_utf8(content)) return ods_fail("ODS XML 必须使用 UTF-8");
  OdsReader reader(sheet_text);
  auto read = read_xml(content, reader);
  if (read) return {};
  switch (read.error().kind) {
    case XmlFailureKind::TooDeep: return ods_fail("电子表格 XML 嵌套过深");
    case XmlFailureKind::Doctype: return ods_fail("电子表格 XML 包含不支持的文档类型声明");
    case XmlFailureKind::Incomplete:
    case XmlFailureKind::UndefinedEntity: return ods_fail(kOdsStructure);
    case XmlFailureKind::Handler: return core::fail(std::move(read.error().text));
    case XmlFailureKind::Syntax: break;
  }
  return core::fail(spreadsheet_read_error(read.error().text));
}

}  // namespace velmora::attachments::office
