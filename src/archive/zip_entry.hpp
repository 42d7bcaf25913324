#pragma once
// One entry as the central directory describes it: what the reader lists and
// what a decoder is chosen and bounded by.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::archive {

// Compression methods by their number in the format.
enum class ZipCompression : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Deflate64 = 9,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95,
  Ppmd = 98,
  Aes = 99,  // the method field of an AES-encrypted entry
};

// Host systems of the "version made by" field that the readers look at.
inline constexpr std::uint8_t kZipHostMsDos = 0;
inline constexpr std::uint8_t kZipHostUnix = 3;

struct ZipEntry {
  std::size_t index = 0;       // position in the central directory
  std::string raw_name;        // the name's bytes as stored
  std::string name;            // UTF-8: as stored when valid UTF-8, else read as code page 437
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint8_t host_system = 0;  // high byte of "version made by"
  std::uint32_t external_attributes = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::string comment;

  bool encrypted() const;
  // The name ends in "/" or "\".
  bool is_directory() const;
  // Made on Unix with the symbolic-link file type in its mode.
  bool is_symlink() const;
};

}  // namespace velmora::archive
