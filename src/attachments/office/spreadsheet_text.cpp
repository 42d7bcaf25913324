/*
 * Builds the plain text of a spreadsheet in one accumulator and formats the pieces that go into
 * it. A reader calls append_sheet_header for a sheet, then append_cell_line for its cells, and the
 * filled accumulator goes through to_extracted_text. Both appenders write through write_piece,
 * which enforces the size limit. append_cell_line can fail with part of its line already written,
 * so after an error the text may end in the middle of a line.
 */
#include "attachments/office/spreadsheet_text.hpp"

#include <array>
#include <charconv>

#include "core/text.hpp"
#include "core/utf8_cut.hpp"

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kSheetTextTooLarge = "电子表格提取文本过大";
constexpr std::size_t kMaxErrorBytes = 1024;
// The ellipsis takes 3 bytes in UTF-8, so 1021 + 3 comes to exactly kMaxErrorBytes.
constexpr std::size_t kErrorCutBytes = 1021;

// The one writer of the text: a piece that does not fit is not written.
core::Result<void> write_piece(SpreadsheetText& sheet_text, std::string_view piece) {
  // The subtraction cannot wrap as long as the text grows only through this function, which keeps
  // it at or under the limit.
  if (kSpreadsheetTextLimit - sheet_text.text.size() < piece.size()) return core::fail(std::string(kSheetTextTooLarge));
  sheet_text.text.append(piece);
  return {};
}

bool is_blank(std::string_view text) { return core::trim_unicode(text).empty(); }

}  // namespace

std::string column_letters(std::uint32_t column) {
  std::string letters;
  // Bijective base 26: there is no zero digit, hence the "- 1" in both steps. Column 27 starts as
  // 28, gives 27 % 26 = 1, "B", then rest 27 / 26 = 1 gives "A": "AB". The 64-bit rest keeps the +
  // 1 from wrapping for the largest column.
  for (std::uint64_t rest = std::uint64_t{column} + 1; rest > 0; rest = (rest - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (rest - 1) % 26));
  return letters;
}

core::Result<void> append_sheet_header(SpreadsheetText& sheet_text, std::string_view name) {
  if (sheet_text.sections.size() >= kSpreadsheetMaxSheets) return core::fail("电子表格工作表过多");
  // Taken before writing, so the section points at the start of its header line. The section
  // itself is recorded only once the header has fitted.
  const std::size_t offset = sheet_text.text.size();
  std::string header = "工作表 ";
  header.append(name);
  header.push_back('\n');
  auto written = write_piece(sheet_text, header);
  VELMORA_TRY(written);
  sheet_text.sections.push_back({std::string(name), offset});
  return {};
}

core::Result<void> append_cell_line(SpreadsheetText& sheet_text, std::uint32_t row, std::uint32_t column,
                                    const CellValue& value, std::optional<std::string_view> formula) {
  // Checked before the empty-cell exit, so an empty cell with bad coordinates fails too.
  if (row >= kSpreadsheetMaxRows || column >= kSpreadsheetMaxColumns)
    return core::fail("电子表格单元格坐标无效或超出范围");
  const bool has_value = value.kind != CellValue::Kind::None;
  if (!formula && !has_value) return {};
  if (++sheet_text.cell_count > kSpreadsheetMaxCells) return core::fail("电子表格单元格过多");
  const bool value_counts = value.kind == CellValue::Kind::Displayed ||
                            (value.kind == CellValue::Kind::Text && !is_blank(value.text));
  // Blank text still gets its line and counts as a cell, but does not by itself mark the document
  // as having text.
  if ((formula && !is_blank(*formula)) || value_counts) sheet_text.has_text = true;

  std::string coordinate = column_letters(column) + std::to_string(std::uint64_t{row} + 1);
  auto written = write_piece(sheet_text, coordinate);
  VELMORA_TRY(written);
  if (formula) {
    auto label = write_piece(sheet_text, "\t公式 ");
    VELMORA_TRY(label);
    auto text = write_piece(sheet_text, *formula);
    VELMORA_TRY(text);
  }
  if (has_value) {
    auto label = write_piece(sheet_text, formula ? "\t缓存值 " : "\t");
    VELMORA_TRY(label);
    auto text = write_piece(sheet_text, value.text);
    VELMORA_TRY(text);
  }
  return write_piece(sheet_text, "\n");
}

ExtractedDocumentText to_extracted_text(SpreadsheetText sheet_text) {
  return {std::move(sheet_text.text), std::move(sheet_text.sections), std::move(sheet_text.warnings),
          sheet_text.has_text};
}

std::string spreadsheet_read_error(std::string_view description) {
  std::string text = "无法读取电子表格：";
  text.append(description);
  if (text.size() <= kMaxErrorBytes) return text;
  text.resize(core::take_bytes_on_boundary(text, kErrorCutBytes).size());
  text.append("…");
  return text;
}

// The value must be finite, since the code below relies on an exponent being present; cell_value
// in the XLSX reader rejects anything else first. Negative zero also comes out as "0".
std::string format_plain_number(double value) {
  if (value == 0) return "0";
  // The shortest digits that read back to the same double, then written out
  // in fixed notation: a huge value gets zeros, never the exact binary digits.
  std::array<char, 64> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), written.ptr);
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // digits = d0 d1 d2 ...; the decimal point sits after d0 shifted by exponent.
  const long point = 1L + exponent;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace velmora::attachments::office
