#pragma once
// Our XLSX workbook reader: the sheets in workbook order with their kind,
// the shared strings, and each worksheet's cells in document order with
// their value and formula form. It reads only packages that
// read_spreadsheet_package has bounded; its errors are English descriptions
// that the caller wraps in the spreadsheet user text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/office/spreadsheet_text.hpp"
#include "archive/zip_reader.hpp"
#include "core/result.hpp"

namespace velmora::attachments::office {

struct XlsxSheet {
  std::string name;
  bool worksheet = false;  // chart, dialog and macro sheets have no cell table
  std::string part;        // the sheet's part name; empty when it has none
};

struct XlsxFormula {
  enum class Form { None, Plain, SharedAnchor, SharedReference };
  Form form = Form::None;
  std::string text;
  std::uint32_t shared_index = 0;
  std::uint32_t anchor_row = 0;  // SharedAnchor: the first cell of its range, from 0
  std::uint32_t anchor_column = 0;
};

struct XlsxCell {
  std::uint32_t row = 0;  // from 0
  std::uint32_t column = 0;
  CellValue value;
  XlsxFormula formula;
};

class XlsxWorkbook {
 public:
  static core::Result<XlsxWorkbook> open(std::string_view bytes);

  const std::vector<XlsxSheet>& sheets() const { return sheets_; }
  core::Result<std::vector<XlsxCell>> read_cells(const XlsxSheet& sheet);

 private:
  explicit XlsxWorkbook(std::string_view bytes) : source_(std::make_unique<archive::MemorySource>(bytes)) {}
  core::Result<std::string> read_part(std::string_view name);

  std::unique_ptr<archive::MemorySource> source_;
  std::optional<archive::ZipReader> zip_;
  std::vector<XlsxSheet> sheets_;
  std::vector<std::string> shared_strings_;
};

// The anchor's formula with every relative cell reference moved by the
// given rows and columns; fails when a reference would leave the sheet.
core::Result<std::string> shift_shared_formula(std::string_view formula, std::int64_t rows, std::int64_t columns);

}  // namespace velmora::attachments::office
