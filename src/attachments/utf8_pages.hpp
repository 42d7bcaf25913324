#pragma once
// UTF-8 rules shared by the attachment readers: how much of a cut window is
// whole text, and whether a byte starts a character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::attachments {

constexpr bool is_utf8_continuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// The number of leading bytes that are valid UTF-8 when the window is whole
// text, allowing only an incomplete character at its very end when `cut`
// (the window stops before the file does); nothing when the bytes are not
// UTF-8.
std::optional<std::size_t> utf8_window_length(std::span<const std::uint8_t> bytes, bool cut);

// True when a byte 0x00-0x08 or 0x0E-0x1F occurs: no text file holds them.
bool has_binary_control_byte(std::span<const std::uint8_t> bytes);

// The length of a leading UTF-8 byte order mark (3), or 0.
std::size_t utf8_bom_length(std::span<const std::uint8_t> bytes);

}  // namespace velmora::attachments
