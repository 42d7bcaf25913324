#pragma once
// ZIP archives laid out byte by byte for reader tests: any method number,
// flags, host system and attributes, duplicate names and deliberately
// broken fields, which no well-behaved writer produces.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

struct RawZipEntry {
  std::string name;
  std::string data;  // as stored: already compressed for the method
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t flags = 0;
  std::uint8_t host_system = 3;  // Unix
  std::uint32_t external_attributes = 0100644u << 16;
  std::string local_name;  // the local header's name when it should differ; empty: same
};

std::uint32_t crc32_of(std::string_view bytes);

// An entry of data already compressed with `method`.
RawZipEntry raw_entry(std::string name, std::string data, std::uint16_t method, std::uint32_t crc,
                      std::uint64_t uncompressed_size);

// A stored entry and a raw-deflated one (zlib, level 6).
RawZipEntry stored_entry(std::string name, std::string_view content);
RawZipEntry deflated_entry(std::string name, std::string_view content);

struct RawZipOptions {
  std::string comment;
  bool zip64 = false;     // ZIP64 end records and extra fields for every entry
  std::string prefix;     // bytes in front of the archive
};

std::string build_raw_zip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options = {});

}  // namespace velmora::test
