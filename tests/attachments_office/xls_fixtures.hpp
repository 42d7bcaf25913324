/*
 * Builds whole XLS files in memory from small functions that each return a string of bytes. Cell
 * record helpers are joined into the cell_records of a BiffSheetSpec, biff_workbook_stream puts
 * the globals in front and fills in the sheet offsets, and compound_file wraps the resulting
 * stream. Lengths and offsets are worked out from the data, but the input is not checked, so
 * callers keep within the format's limits.
 */
#pragma once
// Legacy workbooks for the XLS reader tests: BIFF8 records assembled here
// and wrapped in a compound file (version 3, 512-byte sectors, streams under
// 4096 bytes in the mini stream), as the format describes them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::attachments::office::fixtures {

// Writes the lowest byte first whatever the host's byte order: 0x0809 with width 2 gives 09 08.
// Higher bytes that do not fit the width are dropped, and a width above 8 would shift too far.
inline void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string le_bytes(std::uint64_t value, int width) {
  std::string out;
  put_le(out, value, width);
  return out;
}

// The length field covers the data without this four-byte header. No CONTINUE records are made, so
// the data must fit in one record.
inline std::string biff_record(std::uint16_t type, const std::string& data) {
  return le_bytes(type, 2) + le_bytes(data.size(), 2) + data;
}

inline std::string biff_bof(std::uint16_t kind) {  // 0x0005 globals, 0x0010 worksheet
  return biff_record(0x0809, le_bytes(0x0600, 2) + le_bytes(kind, 2) + std::string(12, '\0'));
}
inline std::string biff_eof() { return biff_record(0x000A, ""); }

// A cell record's row, column and format index.
inline std::string cell_head(std::uint16_t row, std::uint16_t column) {
  return le_bytes(row, 2) + le_bytes(column, 2) + le_bytes(0, 2);
}
inline std::string biff_number(std::uint16_t row, std::uint16_t column, double value) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  __builtin_memcpy(&bits, &value, sizeof bits);
  return biff_record(0x0203, cell_head(row, column) + le_bytes(bits, 8));
}
inline std::string biff_label_sst(std::uint16_t row, std::uint16_t column, std::uint32_t index) {
  return biff_record(0x00FD, cell_head(row, column) + le_bytes(index, 4));
}
// RK values of whole numbers (shifted left by two, integer flag set).
inline std::string biff_mulrk(std::uint16_t row, std::uint16_t first, std::uint16_t last) {
  std::string data = le_bytes(row, 2) + le_bytes(first, 2);
  // Each cell holds its own column number: column 5 becomes 5 * 4 + 2 = 22. The wider loop
  // variable lets the loop end even when last is 65535.
  for (std::uint32_t column = first; column <= last; ++column) data += le_bytes(0, 2) + le_bytes((column << 2) | 2, 4);
  return biff_record(0x00BD, data + le_bytes(last, 2));
}
// A FORMULA record with a numeric cached value and the given tokens.
inline std::string biff_formula(std::uint16_t row, std::uint16_t column, double cached, const std::string& tokens) {
  std::uint64_t bits = 0;
  __builtin_memcpy(&bits, &cached, sizeof bits);
  // BIFF8 takes a result whose top two bytes are 0xFFFF for something other than a number, so
  // cached must be an ordinary value.
  return biff_record(0x0006, cell_head(row, column) + le_bytes(bits, 8) + le_bytes(0, 2) + le_bytes(0, 4) +
                                 le_bytes(tokens.size(), 2) + tokens);
}
inline std::string biff_sst(const std::vector<std::string>& ascii_strings) {
  std::string data = le_bytes(ascii_strings.size(), 4) + le_bytes(ascii_strings.size(), 4);
  // The zero flag byte means one byte per character, which is why the byte size can serve as the
  // character count.
  for (const std::string& text : ascii_strings) data += le_bytes(text.size(), 2) + std::string(1, '\0') + text;
  return biff_record(0x00FC, data);
}

struct BiffSheetSpec {
  std::string name;
  // Joined cell records only; the BOF and EOF around them are added by biff_workbook_stream.
  std::string cell_records;
  std::uint8_t type = 0;  // 0 worksheet, 2 chart
};

// Globals (BOUNDSHEETs, SST, `globals_extra`), then the sheets' substreams.
inline std::string biff_workbook_stream(const std::vector<BiffSheetSpec>& sheets,
                                        const std::vector<std::string>& strings = {},
                                        const std::string& globals_extra = {}) {
  std::string globals = biff_bof(0x0005) + globals_extra;
  std::vector<std::size_t> offset_fields;
  for (const BiffSheetSpec& sheet : sheets) {
    // The offset is the first field after the four-byte record header. Without globals_extra the
    // BOF takes 20 bytes, so the first sheet's field lies at 24.
    offset_fields.push_back(globals.size() + 4);
    globals += biff_record(0x0085, le_bytes(0, 4) + std::string(1, '\0') + std::string(1, static_cast<char>(sheet.type)) +
                                       le_bytes(sheet.name.size(), 1) + std::string(1, '\0') + sheet.name);
  }
  if (!strings.empty()) globals += biff_sst(strings);
  globals += biff_eof();
  std::string stream = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string offset = le_bytes(stream.size(), 4);
    // Offsets count from the start of the stream and are known only now. Four bytes replace four,
    // so the positions noted earlier stay valid.
    stream.replace(offset_fields[i], 4, offset);
    stream += biff_bof(0x0010) + sheets[i].cell_records + biff_eof();
  }
  return stream;
}

// A version 3 compound file holding one stream at the root.
inline std::string compound_file(const std::string& stream_name, const std::string& stream) {
  constexpr std::uint32_t kSector = 512;
  constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  constexpr std::uint32_t kFree = 0xFFFFFFFF;
  const bool mini = stream.size() < 4096;
  // Pads to whole 64-byte mini sectors: 100 bytes get 28 zeros. The outer remainder keeps an exact
  // multiple from getting 64 more.
  const std::string container = mini ? stream + std::string((64 - stream.size() % 64) % 64, '\0') : stream;
  const std::uint32_t data_sectors = static_cast<std::uint32_t>((container.size() + kSector - 1) / kSector);
  // Sector order: FAT, directory, mini FAT (when mini), data.
  const std::uint32_t other = 1 + (mini ? 1 : 0) + data_sectors;
  // The FAT also has to list its own sectors, 128 entries to each. With 137 data sectors and no
  // mini FAT, one sector is too small for 139 entries, so two are used.
  std::uint32_t fat_sectors = 1;
  while (fat_sectors * (kSector / 4) < fat_sectors + other) ++fat_sectors;
  const std::uint32_t directory = fat_sectors;
  const std::uint32_t mini_fat = directory + 1;
  const std::uint32_t data = directory + 1 + (mini ? 1 : 0);
  std::vector<std::uint32_t> fat(fat_sectors * (kSector / 4), kFree);
  for (std::uint32_t i = 0; i < fat_sectors; ++i) fat[i] = 0xFFFFFFFD;
  fat[directory] = kEnd;
  if (mini) fat[mini_fat] = kEnd;
  for (std::uint32_t i = 0; i < data_sectors; ++i) fat[data + i] = i + 1 < data_sectors ? data + i + 1 : kEnd;

  std::string out = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
  put_le(out, 0x3E, 2);
  put_le(out, 3, 2);
  put_le(out, 0xFFFE, 2);
  put_le(out, 9, 2);
  put_le(out, 6, 2);
  out += std::string(6, '\0');
  put_le(out, 0, 4);
  put_le(out, fat_sectors, 4);
  put_le(out, directory, 4);
  put_le(out, 0, 4);
  put_le(out, 4096, 4);
  put_le(out, mini ? mini_fat : kEnd, 4);
  put_le(out, mini ? 1 : 0, 4);
  put_le(out, kEnd, 4);
  put_le(out, 0, 4);
  // The header has room for 109 FAT sector numbers and no further list is written, which bounds
  // the stream size. These entries bring the header to exactly 512 bytes.
  for (std::uint32_t i = 0; i < 109; ++i) put_le(out, i < fat_sectors ? i : kFree, 4);
  for (const std::uint32_t link : fat) put_le(out, link, 4);

  // Makes one 128-byte directory entry. The name is stored as UTF-16 in a 64-byte field with its
  // terminator, so it may have at most 31 characters.
  auto entry = [](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                  std::uint64_t size) {
    std::string raw;
    for (const char c : name) put_le(raw, static_cast<unsigned char>(c), 2);
    raw.resize(64, '\0');
    put_le(raw, name.empty() ? 0 : (name.size() + 1) * 2, 2);
    raw.push_back(static_cast<char>(type));
    raw.push_back(1);  // black
    put_le(raw, 0xFFFFFFFF, 4);
    put_le(raw, 0xFFFFFFFF, 4);
    put_le(raw, child, 4);
    raw += std::string(16 + 4 + 16, '\0');
    put_le(raw, start, 4);
    put_le(raw, size, 8);
    return raw;
  };
  // For a mini stream the root entry holds the start and size of the container, while the stream's
  // own entry starts at mini sector 0.
  std::string entries = entry("Root Entry", 5, 1, mini ? data : kEnd, mini ? container.size() : 0);
  entries += entry(stream_name, 2, 0xFFFFFFFF, mini ? 0 : data, stream.size());
  // Two unused entries fill the directory sector: 4 * 128 = 512 bytes.
  entries += entry("", 0, 0xFFFFFFFF, 0, 0) + entry("", 0, 0xFFFFFFFF, 0, 0);
  out += entries;
  if (mini) {
    std::string table;
    const std::uint32_t mini_sectors = static_cast<std::uint32_t>(container.size() / 64);
    // One sector of 128 links is enough, as a stream under 4096 bytes needs at most 64 mini
    // sectors.
    for (std::uint32_t i = 0; i < kSector / 4; ++i) put_le(table, i < mini_sectors ? (i + 1 < mini_sectors ? i + 1 : kEnd) : kFree, 4);
    out += table;
  }
  out += container;
  // Sector 0 begins after the header, hence the extra 512 bytes; the zeros complete the last data
  // sector.
  out.resize(kSector + (std::size_t{data} + data_sectors) * kSector, '\0');
  return out;
}

}  // namespace velmora::attachments::office::fixtures
