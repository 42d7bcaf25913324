#pragma once
// The byte layouts of the drag formats we read and write: the file group
// descriptor naming virtual files, and the custom-data block in which the
// browser keeps a page's own drag types. Readers of outside bytes: every
// length is checked against what is there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::drop {

inline constexpr std::size_t kMaxDescriptors = 16;
inline constexpr std::size_t kWideDescriptorRecord = 592;
inline constexpr std::size_t kNarrowDescriptorRecord = 332;
inline constexpr std::size_t kMaxWideDescriptorBlock = 4 + kMaxDescriptors * kWideDescriptorRecord;
inline constexpr std::size_t kMaxNarrowDescriptorBlock = 4 + kMaxDescriptors * kNarrowDescriptorRecord;

struct VirtualFileDescriptor {
  std::optional<std::uint64_t> declared_size;
  std::string name;
  std::uint32_t index = 0;
};

// The descriptors of a file group descriptor block (wide: 592-byte records
// with UTF-16 names; narrow: 332-byte records with UTF-8 names), at most 16.
std::vector<VirtualFileDescriptor> parse_file_group_descriptor(std::string_view block, std::size_t record_size,
                                                               bool wide);
// The wide block naming `files` (name and declared size, 0 for none), as a
// source that offers virtual files writes it.
std::string build_file_group_descriptor(const std::vector<std::pair<std::string, std::uint64_t>>& files);

inline constexpr std::string_view kDavoreItemIdType = "application/davore-item-id";

// The davore item id in a custom-data block, or none (malformed, absent, empty).
std::optional<std::string> davore_item_id_from_custom_data(std::string_view block);
// The custom-data block holding `entries` (type, value), as the browser writes it.
std::string build_custom_data_block(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace velmora::drop
