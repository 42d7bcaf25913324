#pragma once
// The byte scans the knowledge search spends its time in, 32 bytes at a
// step where the processor has AVX2 (chosen once, at first use) and plainly
// elsewhere.
#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::knowledge {

// Copies the run of ASCII bytes that starts `in` (at most `size` bytes) to
// `out` with A-Z lowered and returns its length. May write up to 32 bytes
// past the run: `out` must have room for `size` + 32 bytes.
std::size_t copy_lowered_ascii_run(const char* in, std::size_t size, char* out);

// The byte offset of the character `scalars` characters on from the start of
// `text`, valid UTF-8 (its size when it has fewer): its lead bytes are
// counted, nothing is decoded.
std::size_t valid_scalar_offset(std::string_view text, std::size_t scalars);

// Appends the start of every occurrence of `needle` (not empty) in `text`,
// overlapping ones included, in order.
void find_occurrences(std::string_view text, std::string_view needle, std::vector<std::size_t>& starts);

}  // namespace velmora::knowledge
