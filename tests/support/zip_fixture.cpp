#include "support/zip_fixture.hpp"

#include <zlib.h>

#include <stdexcept>

namespace velmora::test {

namespace {

void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

RawZipEntry raw_entry(std::string name, std::string data, std::uint16_t method, std::uint32_t crc,
                      std::uint64_t uncompressed_size) {
  RawZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  entry.crc = crc;
  entry.uncompressed_size = uncompressed_size;
  return entry;
}

RawZipEntry stored_entry(std::string name, std::string_view content) {
  return raw_entry(std::move(name), std::string(content), 0, crc32_of(content), content.size());
}

RawZipEntry deflated_entry(std::string name, std::string_view content) {
  z_stream stream{};
  if (::deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(::deflateBound(&stream, static_cast<uLong>(content.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = ::deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  ::deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return raw_entry(std::move(name), std::move(out), 8, crc32_of(content), content.size());
}

std::string build_raw_zip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options) {
  std::string out = options.prefix;
  const std::size_t base = out.size();
  std::vector<std::uint64_t> offsets;
  for (const RawZipEntry& entry : entries) {
    offsets.push_back(out.size() - base);
    const std::string& local_name = entry.local_name.empty() ? entry.name : entry.local_name;
    std::string extra;
    if (options.zip64) {
      put(extra, 0x0001, 2);
      put(extra, 16, 2);
      put(extra, entry.uncompressed_size, 8);
      put(extra, entry.data.size(), 8);
    }
    put(out, 0x04034b50, 4);
    put(out, options.zip64 ? 45 : 20, 2);
    put(out, entry.flags, 2);
    put(out, entry.method, 2);
    put(out, 0, 4);  // time and date
    put(out, entry.crc, 4);
    put(out, options.zip64 ? 0xFFFFFFFF : entry.data.size(), 4);
    put(out, options.zip64 ? 0xFFFFFFFF : entry.uncompressed_size, 4);
    put(out, local_name.size(), 2);
    put(out, extra.size(), 2);
    out += local_name;
    out += extra;
    out += entry.data;
  }
  const std::uint64_t directory_offset = out.size() - base;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawZipEntry& entry = entries[i];
    std::string extra;
    if (options.zip64) {
      put(extra, 0x0001, 2);
      put(extra, 24, 2);
      put(extra, entry.uncompressed_size, 8);
      put(extra, entry.data.size(), 8);
      put(extra, offsets[i], 8);
    }
    put(out, 0x02014b50, 4);
    put(out, (std::uint16_t{entry.host_system} << 8) | 45, 2);
    put(out, options.zip64 ? 45 : 20, 2);
    put(out, entry.flags, 2);
    put(out, entry.method, 2);
    put(out, 0, 4);
    put(out, entry.crc, 4);
    put(out, options.zip64 ? 0xFFFFFFFF : entry.data.size(), 4);
    put(out, options.zip64 ? 0xFFFFFFFF : entry.uncompressed_size, 4);
    put(out, entry.name.size(), 2);
    put(out, extra.size(), 2);
    put(out, 0, 2);  // comment
    put(out, 0, 2);  // disk
    put(out, 0, 2);  // internal attributes
    put(out, entry.external_attributes, 4);
    put(out, options.zip64 ? 0xFFFFFFFF : offsets[i], 4);
    out += entry.name;
    out += extra;
  }
  const std::uint64_t directory_size = out.size() - base - directory_offset;
  if (options.zip64) {
    const std::uint64_t zip64_end = out.size() - base;
    put(out, 0x06064b50, 4);
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, entries.size(), 8);
    put(out, entries.size(), 8);
    put(out, directory_size, 8);
    put(out, directory_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, zip64_end + base, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, options.zip64 ? 0xFFFF : entries.size(), 2);
  put(out, options.zip64 ? 0xFFFF : entries.size(), 2);
  put(out, options.zip64 ? 0xFFFFFFFF : directory_size, 4);
  put(out, options.zip64 ? 0xFFFFFFFF : directory_offset, 4);
  put(out, options.comment.size(), 2);
  out += options.comment;
  return out;
}

}  // namespace velmora::test
