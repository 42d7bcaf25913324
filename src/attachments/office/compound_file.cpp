/*
 * Opens a compound file over bytes the caller owns and reads single streams from it by path.
 * CompoundFile::open checks the header, gathers the allocation table, then uses it to load the
 * directory and any mini stream. Those loads go through chain, which turns linked table entries
 * into a list of sector numbers, so fat_ must be complete before read_chain is first called.
 * find_stream searches the loaded directory for a size and start sector, and read_stream turns
 * these into bytes from the regular sectors or the mini stream.
 */
#include "attachments/office/compound_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Caps sector_count_ in open, so the special values 0xFFFFFFFE and 0xFFFFFFFF can never pass as a
// sector number below the count.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::uint32_t kMiniSectorBytes = 64;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// Works from the last byte to the first, so the lowest address ends up in the low bits: the bytes
// FE FF give 0xFFFE. Bounds are not checked here; the caller must know that at + width fits in the
// view.
std::uint64_t le_at(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Sector numbers held in a table sector, appended to `table`.
void append_u32s(std::vector<std::uint32_t>& table, std::string_view sector_bytes) {
  for (std::size_t at = 0; at + 4 <= sector_bytes.size(); at += 4)
    table.push_back(static_cast<std::uint32_t>(le_at(sector_bytes, at, 4)));
}

}  // namespace

std::string_view CompoundFile::sector(std::uint32_t index) const {
  // The header fills the slot before sector 0, so sector 0 starts at 512 with 512-byte sectors and
  // at 4096 with 4096-byte ones. In 32 bits, index 0xFFFFFFFF plus one would wrap to 0 and return
  // the header. A last sector may come back short.
  const std::uint64_t start = (std::uint64_t{index} + 1) * sector_size_;
  if (start >= bytes_.size()) return {};
  return bytes_.substr(static_cast<std::size_t>(start), sector_size_);
}

// Follows the links from `start` until the end mark: with table[3] = 5 and table[5] = 0xFFFFFFFE,
// start 3 gives {3, 5}. A start that is itself the end mark gives an empty list, not an error.
core::Result<std::vector<std::uint32_t>> CompoundFile::chain(const std::vector<std::uint32_t>& table,
                                                             std::uint32_t start, std::uint64_t max_links) const {
  std::vector<std::uint32_t> links;
  std::vector<bool> seen(table.size(), false);
  for (std::uint32_t at = start; at != kEndOfChain;) {
    if (at >= table.size() || seen[at]) return core::fail("a sector chain is broken or loops");
    if (links.size() >= max_links) return core::fail("a sector chain is longer than its stream");
    seen[at] = true;
    links.push_back(at);
    at = table[at];
  }
  return links;
}

// Returns whole sectors, so a caller that knows the exact size trims the result itself.
core::Result<std::string> CompoundFile::read_chain(std::uint32_t start) const {
  auto links = chain(fat_, start, sector_count_);
  VELMORA_TRY(links);
  std::string out;
  out.reserve(links->size() * sector_size_);
  for (const std::uint32_t link : *links) {
    if (link >= sector_count_) return core::fail("a sector lies outside the file");
    const std::string_view bytes = sector(link);
    out.append(bytes);
    out.append(sector_size_ - bytes.size(), '\0');  // a last sector cut short reads as zeros
  }
  return out;
}

core::Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
  CompoundFile file(bytes);
  if (bytes.size() < kHeaderBytes || !bytes.starts_with(kSignature)) return core::fail("not a compound file");
  const auto major = le_at(bytes, 0x1A, 2);
  const auto shift = le_at(bytes, 0x1E, 2);
  if (le_at(bytes, 0x1C, 2) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
      le_at(bytes, 0x20, 2) != 6)
    return core::fail("unsupported compound file header");
  file.sector_size_ = 1u << shift;
  // Taking one off before dividing leaves out the header but counts a partial last sector: at 512
  // bytes per sector, 1536 bytes give 1535 / 512 = 2 and 1537 bytes give 3.
  file.sector_count_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((bytes.size() - 1) / file.sector_size_, kMaxRegularSector));
  file.mini_cutoff_ = static_cast<std::uint32_t>(le_at(bytes, 0x38, 4));
  const auto fat_sectors = le_at(bytes, 0x2C, 4);
  if (fat_sectors > file.sector_count_) return core::fail("the allocation table is larger than the file");

  // The allocation table's own sectors: 109 in the header, the rest in a chain.
  std::vector<std::uint32_t> fat_locations;
  for (std::size_t i = 0; i < kHeaderDifatEntries && fat_locations.size() < fat_sectors; ++i)
    fat_locations.push_back(static_cast<std::uint32_t>(le_at(bytes, 0x4C + 4 * i, 4)));
  std::uint32_t difat = static_cast<std::uint32_t>(le_at(bytes, 0x44, 4));
  for (std::uint32_t steps = 0; fat_locations.size() < fat_sectors; ++steps) {
    if (difat >= file.sector_count_ || steps > file.sector_count_) return core::fail("a broken DIFAT chain");
    const std::string_view block = file.sector(difat);
    // le_at does not check bounds, so the block must be whole before its entries and the link in
    // its last four bytes are read.
    if (block.size() != file.sector_size_) return core::fail("a DIFAT sector is cut short");
    // The last number in a block is the link to the next block: 512 bytes hold 128 numbers, so 127
    // locations and a link at offset 508.
    const std::size_t per_block = file.sector_size_ / 4 - 1;
    for (std::size_t i = 0; i < per_block && fat_locations.size() < fat_sectors; ++i)
      fat_locations.push_back(static_cast<std::uint32_t>(le_at(block, 4 * i, 4)));
    difat = static_cast<std::uint32_t>(le_at(block, 4 * per_block, 4));
  }
  for (const std::uint32_t location : fat_locations) {
    if (location >= file.sector_count_) return core::fail("an allocation table sector lies outside the file");
    append_u32s(file.fat_, file.sector(location));
  }
  // Table sectors are read whole, so they may describe sectors past the end of the file. Dropping
  // those entries makes chain refuse a link to them.
  file.fat_.resize(std::min<std::size_t>(file.fat_.size(), file.sector_count_));

  auto directory = file.read_chain(static_cast<std::uint32_t>(le_at(bytes, 0x30, 4)));
  VELMORA_TRY(directory);
  for (std::size_t at = 0; at + kDirectoryEntryBytes <= directory->size(); at += kDirectoryEntryBytes) {
    const std::string_view raw = std::string_view(*directory).substr(at, kDirectoryEntryBytes);
    DirectoryEntry entry;
    // The length counts the closing zero unit, so "Workbook" is stored with 18. The cap at 64
    // keeps a bad length from running into the fields after the name.
    const auto name_bytes = std::min<std::uint64_t>(le_at(raw, 0x40, 2), 64);
    for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
      const auto unit = le_at(raw, i, 2);
      if (unit == 0) break;
      entry.name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    entry.type = static_cast<std::uint8_t>(raw[0x42]);
    entry.left = static_cast<std::uint32_t>(le_at(raw, 0x44, 4));
    entry.right = static_cast<std::uint32_t>(le_at(raw, 0x48, 4));
    entry.child = static_cast<std::uint32_t>(le_at(raw, 0x4C, 4));
    entry.start = static_cast<std::uint32_t>(le_at(raw, 0x74, 4));
    entry.size = major == 3 ? le_at(raw, 0x78, 4) : le_at(raw, 0x78, 8);
    file.directory_.push_back(std::move(entry));
  }
  // find_stream starts at entry 0 without checking it, so open must not return a file that lacks
  // one.
  if (file.directory_.empty() || file.directory_[0].type != kTypeRoot) return core::fail("the root entry is missing");

  const DirectoryEntry& root = file.directory_[0];
  if (root.size > 0) {
    if (root.size > bytes.size()) return core::fail("the mini stream is larger than the file");
    auto mini_stream = file.read_chain(root.start);
    VELMORA_TRY(mini_stream);
    if (mini_stream->size() < root.size) return core::fail("the mini stream is cut short");
    mini_stream->resize(static_cast<std::size_t>(root.size));
    file.mini_stream_ = std::move(*mini_stream);
    const auto mini_fat_start = static_cast<std::uint32_t>(le_at(bytes, 0x3C, 4));
    // Without a mini table mini_fat_ stays empty, and chain then refuses a small stream unless its
    // start is the end mark.
    if (mini_fat_start != kEndOfChain && mini_fat_start != kFreeSector) {
      auto mini_fat = file.read_chain(mini_fat_start);
      VELMORA_TRY(mini_fat);
      append_u32s(file.mini_fat_, *mini_fat);
    }
  }
  return file;
}

// Goes down one directory level per path segment. For "/A/B" it looks for A among the root's
// children and needs a storage, then looks for B among A's children and needs a stream.
core::Result<CompoundStream> CompoundFile::find_stream(std::string_view path) const {
  std::uint32_t storage = 0;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  for (;;) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    // Search the storage's children, a tree linked by left and right.
    std::vector<std::uint32_t> pending{directory_[storage].child};
    // The search does not rely on the order of names, so a wrongly sorted tree still works. `seen`
    // turns a link back to an earlier entry into an error rather than an endless search.
    std::vector<bool> seen(directory_.size(), false);
    std::optional<std::uint32_t> found;
    while (!pending.empty() && !found) {
      const std::uint32_t at = pending.back();
      pending.pop_back();
      if (at == kNoStream) continue;
      if (at >= directory_.size() || seen[at]) return core::fail("a damaged directory tree");
      seen[at] = true;
      if (core::equals_ignore_ascii_case(directory_[at].name, name)) found = at;
      pending.push_back(directory_[at].left);
      pending.push_back(directory_[at].right);
    }
    if (!found) return core::fail("no stream " + std::string(path));
    if (end == path.size()) {
      if (directory_[*found].type != kTypeStream) return core::fail(std::string(path) + " is not a stream");
      return CompoundStream{directory_[*found].size, directory_[*found].start};
    }
    if (directory_[*found].type != kTypeStorage) return core::fail("no storage on the way to " + std::string(path));
    storage = *found;
    start = end + 1;
  }
}

core::Result<std::string> CompoundFile::read_stream(const CompoundStream& stream) const {
  if (stream.size > bytes_.size()) return core::fail("the stream is larger than the file");
  std::string out;
  // The header's cutoff decides where a stream lives: with 4096, a stream of 4095 bytes comes from
  // the mini stream and one of 4096 from regular sectors.
  if (stream.size < mini_cutoff_) {
    auto links = chain(mini_fat_, stream.start_sector, mini_stream_.size() / kMiniSectorBytes);
    VELMORA_TRY(links);
    for (const std::uint32_t link : *links) {
      if ((std::uint64_t{link} + 1) * kMiniSectorBytes > mini_stream_.size())
        return core::fail("a mini sector lies outside the mini stream");
      out.append(mini_stream_, std::size_t{link} * kMiniSectorBytes, kMiniSectorBytes);
    }
  } else {
    auto whole = read_chain(stream.start_sector);
    VELMORA_TRY(whole);
    out = std::move(*whole);
  }
  if (out.size() < stream.size) return core::fail("the stream's sector chain is shorter than the stream");
  out.resize(static_cast<std::size_t>(stream.size));
  return out;
}

}  // namespace velmora::attachments::office
