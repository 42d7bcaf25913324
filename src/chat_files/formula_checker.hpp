#pragma once
// The safe subset of spreadsheet formulas a generated workbook may hold:
// numbers, text, truth values, A1 cells and ranges on the workbook's own
// sheets, 36 functions and the arithmetic, comparison and joining operators.
// Everything else (external books, DDE links, defined names, other
// functions, arrays, error literals) is refused, and what passes is stored
// in a canonical form: no spaces between tokens, names and references
// upper-cased, every sheet reference quoted with the sheet's stored name.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxFormulaUnits = 8192;
inline constexpr std::size_t kMaxFormulaTextUnits = 255;
inline constexpr unsigned kMaxFormulaDepth = 64;

// The canonical formula without its leading "=", or the reason (a Chinese
// text) why the formula is refused. `sheet_names` are the workbook's final
// sheet names in order.
core::Result<std::string> check_formula(std::string_view formula, const std::vector<std::string>& sheet_names);

}  // namespace velmora::chat_files
