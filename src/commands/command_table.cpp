/*
 * Finds a command's position by name through an index built at compile time, so a look-up needs no
 * set-up and shares no changing state. The index orders positions by name length, then by name.
 * The look-up relies on the first order to pick its candidates, the duplicate check on the second.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::commands {
namespace {

constexpr const auto& kCommands = kCommandInfos;

// Indexes of kCommands sorted by (length, name), and for each length the range
// of that sorted list holding names of that length.
struct LengthIndex {
  std::array<std::uint16_t, kCommandCount> by_length{};
  // Entry n is the first place whose name has at least n bytes, so names of length n lie between
  // entries n and n + 1.
  std::array<std::uint16_t, kLongestCommandName + 2> bucket_start{};
};

constexpr LengthIndex make_length_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < kCommandCount; ++i) index.by_length[i] = static_cast<std::uint16_t>(i);
  std::sort(index.by_length.begin(), index.by_length.end(), [](std::uint16_t a, std::uint16_t b) {
    const auto& x = kCommands[a].name;
    const auto& y = kCommands[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::size_t position = 0;
  // No name is shorter than 9, so entries 0 to 9 are 0; entry 42 is kCommandCount and closes the
  // bucket of length 41.
  for (std::size_t length = 0; length <= kLongestCommandName + 1; ++length) {
    while (position < kCommandCount && kCommands[index.by_length[position]].name.size() < length) ++position;
    index.bucket_start[length] = static_cast<std::uint16_t>(position);
  }
  return index;
}

constexpr LengthIndex kIndex = make_length_index();

constexpr bool names_are_well_formed() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto length = kCommands[i].name.size();
    if (length < kShortestCommandName || length > kLongestCommandName) return false;
  }
  // Equal names have equal lengths, so sorting puts them side by side and comparing neighbours
  // finds every duplicate.
  for (std::size_t i = 1; i < kCommandCount; ++i) {
    const auto& a = kCommands[kIndex.by_length[i - 1]].name;
    const auto& b = kCommands[kIndex.by_length[i]].name;
    if (a == b) return false;
  }
  return true;
}
static_assert(names_are_well_formed(), "command names must be unique and 9 to 41 bytes long");

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  const std::size_t length = name.size();
  // Also keeps length + 1 inside bucket_start, whose last index is 42.
  if (length < kShortestCommandName || length > kLongestCommandName) return std::nullopt;
  const std::size_t first = kIndex.bucket_start[length];
  const std::size_t last = kIndex.bucket_start[length + 1];
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t index = kIndex.by_length[i];
    // Each candidate has exactly this length, so matching bytes mean the same name, not a shared
    // prefix.
    if (std::memcmp(kCommands[index].name.data(), name.data(), length) == 0) return index;
  }
  return std::nullopt;
}

}  // namespace velmora::commands
