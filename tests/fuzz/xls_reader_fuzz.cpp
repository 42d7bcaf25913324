// libFuzzer target: the XLS reader. An input whose first byte is odd is a
// BIFF8 workbook stream, wrapped here into a compound file so the fuzzer
// works on records; an even first byte passes the rest as the whole file, to
// reach the compound-file reader. The accumulator's limits must hold on
// success and on failure alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "attachments/office/biff_workbook.hpp"
#include "attachments/office/workbook_text.hpp"
#include "attachments_office/xls_fixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::attachments::office;
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (data[0] & 1) ? fixtures::compound_file("Workbook", std::string(rest)) : std::string(rest);
  SpreadsheetText sheet_text;
  const bool read = extract_xls_text(file, sheet_text).has_value();
  if (sheet_text.text.size() > kSpreadsheetTextLimit || sheet_text.sections.size() > kSpreadsheetMaxSheets ||
      (read && sheet_text.cell_count > kSpreadsheetMaxCells))
    std::abort();
  (void)biff_formula_text(rest);
  return 0;
}
