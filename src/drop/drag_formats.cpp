/*
 * Reads and writes two little-endian block layouts, with a builder for each that mirrors its
 * reader. No state is kept between calls. The descriptor reader skips what is incomplete and
 * returns the records that fit, whereas the custom-data reader gives up at the first malformed
 * entry it meets. A change to an offset or to the padding must be made on both sides.
 */
#include "drop/drag_formats.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "core/utf16.hpp"

namespace velmora::drop {
namespace {

// The name is the last field of a record: 72 + 260 * 2 = 592 bytes when wide, 72 + 260 = 332 when
// narrow.
constexpr std::size_t kNameFieldOffset = 72;
constexpr std::size_t kNameFieldUnits = 260;

// Low byte first: 50 02 00 00 in hex reads as 592. The caller must have checked that four bytes
// exist at this offset.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}
// Overwrites four bytes that must already exist; append_u32 grows the string instead.
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}
void append_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// UTF-16LE text without unpaired surrogates, or none.
std::optional<std::string> strict_utf16(std::string_view bytes) {
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The length test comes first, so the unit after a high surrogate is read only when both its
      // bytes are there.
      if (i + 3 >= bytes.size() || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF) return std::nullopt;
      // Steps over the low half of the pair, which the next turn would otherwise take for an
      // unpaired one.
      i += 2;
    }
  }
  return core::utf16le_to_utf8(bytes, false);
}

}  // namespace

std::vector<VirtualFileDescriptor> parse_file_group_descriptor(std::string_view block, std::size_t record_size, bool wide) {
  std::vector<VirtualFileDescriptor> descriptors;
  // A record of at least 72 bytes keeps the size reads at 64 and 68 and the cut at the name field
  // within the entry.
  if (block.size() < 4 || record_size < kNameFieldOffset) return descriptors;
  const std::size_t count = std::min<std::size_t>(read_u32(block, 0), kMaxDescriptors);
  // Whole records only: a block of 1288 bytes claiming five wide records holds (1288 - 4) / 592 =
  // 2, and two are returned.
  const std::size_t present = (block.size() - 4) / record_size;
  for (std::size_t i = 0; i < count && i < present; ++i) {
    const std::string_view entry = block.substr(4 + i * record_size, record_size);
    // The high half is stored first: 1 at offset 64 and 0 at 68 mean 4,294,967,296 bytes.
    const std::uint64_t size = (std::uint64_t{read_u32(entry, 64)} << 32) | read_u32(entry, 68);
    const std::string_view field = entry.substr(kNameFieldOffset);
    std::string name;
    if (wide) {
      name = core::utf16le_to_utf8(field.substr(0, std::min(field.size(), kNameFieldUnits * 2)), true);
    } else {
      const std::string_view narrow = field.substr(0, std::min(field.size(), kNameFieldUnits));
      name = core::utf8_lossy(narrow.substr(0, narrow.find('\0')));
    }
    if (core::trim_unicode(name).empty()) name = "web_image_" + std::to_string(i + 1);
    descriptors.push_back({size == 0 ? std::nullopt : std::optional<std::uint64_t>(size), std::move(name),
                           static_cast<std::uint32_t>(i)});
  }
  return descriptors;
}

std::string build_file_group_descriptor(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  // Filled with zeros, so fields not set below and the rest of each name field read as zero.
  std::string block(4 + files.size() * kWideDescriptorRecord, '\0');
  put_u32(block, 0, static_cast<std::uint32_t>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t at = 4 + i * kWideDescriptorRecord;
    put_u32(block, at + 64, static_cast<std::uint32_t>(files[i].second >> 32));
    put_u32(block, at + 68, static_cast<std::uint32_t>(files[i].second & 0xffffffffu));
    std::string name = core::utf8_to_utf16le(files[i].first);
    // At most 259 units are kept, which leaves the last one of the field as the zero terminator.
    name.resize(std::min(name.size(), (kNameFieldUnits - 1) * 2));
    block.replace(at + kNameFieldOffset, name.size(), name);
  }
  return block;
}

std::optional<std::string> davore_item_id_from_custom_data(std::string_view block) {
  if (block.size() < 4) return std::nullopt;
  const std::uint32_t payload = read_u32(block, 0);
  // The payload length covers the entry count and the entries but not itself. Below 4 the count
  // would lie outside it, and the subtraction that follows would wrap.
  if (payload < 4 || payload > block.size() - 4) return std::nullopt;
  const std::uint32_t count = read_u32(block, 4);
  const std::string_view entries = block.substr(8, payload - 4);
  std::size_t at = 0;
  const auto next_string = [&]() -> std::optional<std::string_view> {
    if (entries.size() - at < 4) return std::nullopt;
    const std::uint64_t units = read_u32(entries, at);
    // Strings are padded to four bytes: 3 units take 6 bytes and occupy 8. The 64-bit type keeps a
    // huge unit count from wrapping past the check below.
    const std::uint64_t padded = (units * 2 + 3) / 4 * 4;
    if (entries.size() - at - 4 < padded) return std::nullopt;
    const std::string_view text = entries.substr(at + 4, static_cast<std::size_t>(units * 2));
    at += 4 + static_cast<std::size_t>(padded);
    return text;
  };
  const std::string wanted = core::utf8_to_utf16le(kDavoreItemIdType);
  // An inflated count does no harm to the loop, which ends when the entries run out.
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto type = next_string();
    if (!type) return std::nullopt;
    // The value is read before the type is compared, because reading it is what moves on to the
    // next entry.
    const auto value = next_string();
    if (!value) return std::nullopt;
    if (*type != wanted) continue;
    auto id = strict_utf16(*value);
    // The first entry of the wanted type decides; a later one is not tried.
    if (!id || id->empty()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

std::string build_custom_data_block(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  append_u32(body, static_cast<std::uint32_t>(entries.size()));
  const auto put = [&](std::string_view text) {
    const std::string units = core::utf8_to_utf16le(text);
    append_u32(body, static_cast<std::uint32_t>(units.size() / 2));
    body += units;
    // The outer remainder makes the padding 0 for aligned text: 6 bytes get 2 more, 8 get none.
    body.append((4 - units.size() % 4) % 4, '\0');
  };
  for (const auto& [type, value] : entries) {
    put(type);
    put(value);
  }
  std::string block;
  append_u32(block, static_cast<std::uint32_t>(body.size()));
  return block + body;
}

}  // namespace velmora::drop
