/*
 * Validates the short strings that spreadsheet and archive files supply, namely cell coordinates,
 * counts and member paths, by scanning the characters and bounding every number before it is
 * returned.
 */
#include "attachments/office/spreadsheet_checks.hpp"
#include "core/control_characters.hpp"
#include "core/text.hpp"

#include <string>

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kBadCoordinate = "电子表格单元格坐标无效或超出范围";
constexpr std::uint32_t kMaxRow = 1'048'576;
constexpr std::uint32_t kMaxColumn = 16'384;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Seven digits reach at most 9,999,999, so the sum cannot overflow. Leading zeros count towards
// the length: "0000001" is row 1, while "00000001" fails.
core::Result<std::uint32_t> parse_row_number(std::string_view text) {
  if (text.empty() || text.size() > 7) return core::fail(std::string(kBadCoordinate));
  std::uint32_t row = 0;
  for (const char c : text) {
    if (!core::is_ascii_digit(c)) return core::fail(std::string(kBadCoordinate));
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (row < 1 || row > kMaxRow) return core::fail(std::string(kBadCoordinate));
  return row;
}

core::Result<CellReference> parse_cell_reference(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && is_ascii_letter(text[letters])) ++letters;
  if (letters < 1 || letters > 3) return core::fail(std::string(kBadCoordinate));
  std::uint32_t column = 0;
  // Base 26 without a zero digit, with 0x20 folding the case. "AB" gives 1 * 26 + 2 = 28, and
  // "XFD" gives 16,384, the last column allowed.
  for (std::size_t i = 0; i < letters; ++i)
    column = column * 26 + static_cast<std::uint32_t>((text[i] | 0x20) - 'a' + 1);
  if (column > kMaxColumn) return core::fail(std::string(kBadCoordinate));
  // The rest must be digits only, so "$" signs, a missing row or trailing text fail there.
  auto row = parse_row_number(text.substr(letters));
  VELMORA_TRY(row);
  return CellReference{*row, column};
}

core::Result<std::uint32_t> parse_bounded_count(std::string_view text, std::uint32_t maximum) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return core::fail(std::string(kBadCoordinate));
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!core::is_ascii_digit(c)) return core::fail(std::string(kBadCoordinate));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value never wraps however long the text is.
    if (value > 0xFFFFFFFFu) return core::fail(std::string(kBadCoordinate));
  }
  if (value < 1 || value > maximum) return core::fail(std::string(kBadCoordinate));
  return static_cast<std::uint32_t>(value);
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.size() > 1024) return false;
  if (text.front() == '/' || text.front() == '\\') return false;
  if (core::has_control_character(text) || text.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find_first_of("/\\", start);
    // Only a whole piece equal to ".." is refused: "a/../b" fails, "a..b" passes. Empty pieces, as
    // in "a//b" or after a final separator, pass too.
    if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace velmora::attachments::office
