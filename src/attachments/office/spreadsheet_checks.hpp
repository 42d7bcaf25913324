#pragma once
// Small checks the workbook and archive readers share.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace velmora::attachments::office {

struct CellReference {
  std::uint32_t row = 0;     // 1 to 1,048,576
  std::uint32_t column = 0;  // 1 to 16,384
};

// "A1" to "XFD1048576", letters in either case; otherwise
// "电子表格单元格坐标无效或超出范围".
core::Result<CellReference> parse_cell_reference(std::string_view text);
// 1 to 7 ASCII digits with the value 1 to 1,048,576.
core::Result<std::uint32_t> parse_row_number(std::string_view text);
// An unsigned 32-bit decimal with an optional "+", from 1 to `maximum`.
core::Result<std::uint32_t> parse_bounded_count(std::string_view text, std::uint32_t maximum);

// A member path that cannot leave the folder it is extracted to: 1 to 1,024
// bytes, no control characters, no leading "/" or "\", no ":", no ".."
// piece between "/" or "\" separators.
bool is_safe_relative_path(std::string_view text);

}  // namespace velmora::attachments::office
