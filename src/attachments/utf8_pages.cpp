#include "attachments/utf8_pages.hpp"

#include "core/text.hpp"

namespace velmora::attachments {

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<std::size_t> utf8_window_length(std::span<const std::uint8_t> bytes, bool cut) {
  if (core::is_valid_utf8(bytes)) return bytes.size();
  if (!cut) return std::nullopt;
  // Only the last character may be incomplete: find where it starts and
  // check that everything before it is valid and it is a valid beginning.
  std::size_t start = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    if (!is_utf8_continuation(bytes[bytes.size() - back])) {
      start = bytes.size() - back;
      break;
    }
  }
  if (start == bytes.size()) return std::nullopt;
  const std::size_t needed = sequence_length(bytes[start]);
  if (needed <= bytes.size() - start) return std::nullopt;  // a complete but invalid character
  const auto head = bytes.first(start);
  if (!core::is_valid_utf8(head)) return std::nullopt;
  // The tail must be a valid prefix: padding it to full length with
  // continuation bytes makes a valid character exactly when it is one.
  std::uint8_t padded[4] = {0x80, 0x80, 0x80, 0x80};
  for (std::size_t i = start; i < bytes.size(); ++i) padded[i - start] = bytes[i];
  for (std::uint8_t fill : {std::uint8_t{0x80}, std::uint8_t{0xBF}}) {
    for (std::size_t i = bytes.size() - start; i < needed; ++i) padded[i] = fill;
    if (core::is_valid_utf8(std::span<const std::uint8_t>(padded, needed))) return start;
  }
  return std::nullopt;
}

bool has_binary_control_byte(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) return true;
  }
  return false;
}

std::size_t utf8_bom_length(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

}  // namespace velmora::attachments
