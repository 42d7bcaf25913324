#pragma once
// Our reader of BIFF8 workbook streams (the records of a legacy .xls file):
// sheet names and kinds, shared strings, and each sheet's cells with their
// values, and for formula cells the cached value and, where the formula's
// tokens are ones we can print, its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/office/spreadsheet_text.hpp"
#include "core/result.hpp"

namespace velmora::attachments::office {

struct BiffCell {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  CellValue value;                    // none for a formula without cached value
  bool formula = false;
  std::optional<std::string> formula_text;  // none when the tokens cannot be printed
};

struct BiffSheet {
  std::string name;
  bool worksheet = false;
  std::vector<BiffCell> cells;  // in record order; a later record for a cell replaces it
};

// The workbook reader's own content budget: cells it will hold.
inline constexpr std::size_t kBiffMaxCells = 200'000;

struct BiffWorkbook {
  std::vector<BiffSheet> sheets;
  bool over_budget = false;
};

// `stream` holds the globals and the sheet substreams that BOUNDSHEET
// records point at. Errors are English descriptions.
core::Result<BiffWorkbook> read_biff_workbook(std::string_view stream);

// "#DIV/0!" and the other error codes of BOOLERR records and formula tokens.
std::string biff_error_text(std::uint8_t code);

// The text of a BIFF8 formula's parsed tokens (without "="), or none when a
// token is one we do not print (shared and array formulas, names, other sheets).
std::optional<std::string> biff_formula_text(std::string_view tokens);

}  // namespace velmora::attachments::office
