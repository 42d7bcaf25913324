/*
 * Builds a PNG in memory from RGBA pixels and sends it to a sink, which either collects the bytes
 * or buffers them for a descriptor. encode does the work for both: it lays out the rows,
 * compresses them as one zlib stream and then writes signature, header, data chunks and end chunk
 * in that order. Compression is complete before the first write, so a picture that cannot be
 * compressed leaves the sink untouched. The buffered sink needs a final flush, which
 * write_png_rgba does.
 */
#include "imaging/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::imaging {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG stores its integers with the most significant byte first: 1000 becomes 0, 0, 3, 232.
std::array<std::uint8_t, 4> big_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The rows as PNG stores them unfiltered: a 0 byte, then the row's pixels.
std::vector<std::uint8_t> filtered_rows(const platform::RgbaImage& image) {
  // Widened before multiplying, so a wide row cannot overflow 32 bits. The pixels must be packed,
  // with no padding between rows; a 2 x 2 picture gives 2 * (8 + 1) = 18 bytes.
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((row_bytes + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const auto* row = image.pixels.data() + y * row_bytes;
    raw.insert(raw.end(), row, row + row_bytes);
  }
  return raw;
}

// The input length must fit zlib's uInt, which encode checks beforehand.
core::Result<std::vector<std::uint8_t>> zlib_stream(std::span<const std::uint8_t> raw, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return core::fail("deflate could not start");
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream; any status but Z_STREAM_END is a failure.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return core::fail("deflate failed: " + std::to_string(status));
  out.resize(produced);
  return out;
}

// Collects the file in memory.
class MemorySink {
 public:
  // Cannot report an error, but returns a Result so that the templates treat both sinks alike.
  core::Result<void> write(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes to a descriptor through our own buffer of kPngWriteBufferBytes, so
// the many small pieces of the chunk layout go out in few system calls.
class BufferedFileSink {
 public:
  // The descriptor is borrowed: this class does not close it.
  explicit BufferedFileSink(int fd) : fd_(fd) { buffer_.reserve(kPngWriteBufferBytes); }

  core::Result<void> write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // Room is never 0 here, because a full buffer is flushed at once. 20,000 bytes into an empty
      // buffer cause two flushes of 8192 and leave 3616 waiting.
      const std::size_t room = kPngWriteBufferBytes - buffer_.size();
      const std::size_t take = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == kPngWriteBufferBytes) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
    }
    return {};
  }

  // Must follow the last write, since no destructor does it. The buffer is emptied even when
  // writing fails, so those bytes are not tried again.
  core::Result<void> flush() {
    if (buffer_.empty()) return {};
    auto written = platform::write_all(fd_, buffer_);
    buffer_.clear();
    return written;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// `type` is a four-letter literal whose closing null is left out. The CRC covers type and data but
// not the length; an empty chunk still takes 4 + 4 + 4 = 12 bytes.
template <class Sink>
core::Result<void> put_chunk(Sink& sink, const char (&type)[5], std::span<const std::uint8_t> data) {
  const auto type_bytes = std::span(reinterpret_cast<const std::uint8_t*>(type), 4);
  uLong crc = crc32_z(crc32(0L, Z_NULL, 0), type_bytes.data(), type_bytes.size());
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());  // a null buffer would reset the CRC
  const auto length = big_endian(static_cast<std::uint32_t>(data.size()));
  const auto check = big_endian(static_cast<std::uint32_t>(crc));
  for (const std::span<const std::uint8_t> piece : {std::span<const std::uint8_t>(length), type_bytes, data,
                                                    std::span<const std::uint8_t>(check)}) {
    if (auto written = sink.write(piece); !written) return written;
  }
  return {};
}

template <class Sink>
core::Result<void> encode(Sink& sink, const platform::RgbaImage& image) {
  const std::vector<std::uint8_t> raw = filtered_rows(image);
  if (raw.size() > std::numeric_limits<uInt>::max()) return core::fail("image is too large for PNG encoding");
  auto data = zlib_stream(raw, Z_BEST_SPEED);
  VELMORA_TRY(data);
  // Noise-like pixels can grow under compression; storing them instead limits the growth to the
  // stream's small framing.
  if (data->size() > raw.size()) {
    data = zlib_stream(raw, Z_NO_COMPRESSION);
    VELMORA_TRY(data);
  }

  if (auto written = sink.write(kSignature); !written) return written;
  std::vector<std::uint8_t> header;
  for (const std::uint32_t side : {image.width, image.height}) {
    const auto bytes = big_endian(side);
    header.insert(header.end(), bytes.begin(), bytes.end());
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filtering, no interlace
  if (auto written = put_chunk(sink, "IHDR", header); !written) return written;
  const std::span<const std::uint8_t> idat(*data);
  // The chunks cut one continuous zlib stream at arbitrary points: 2.5 MiB go out as 1, 1 and 0.5
  // MiB, and their order must be kept.
  for (std::size_t at = 0; at < idat.size(); at += kPngIdatChunkBytes) {
    const auto piece = idat.subspan(at, std::min(kPngIdatChunkBytes, idat.size() - at));
    if (auto written = put_chunk(sink, "IDAT", piece); !written) return written;
  }
  return put_chunk(sink, "IEND", {});
}

}  // namespace

core::Result<std::vector<std::uint8_t>> encode_png_rgba(const platform::RgbaImage& image) {
  MemorySink sink;
  if (auto encoded = encode(sink, image); !encoded) return std::unexpected(encoded.error());
  return sink.take();
}

// On failure, part of the file may already be written to `fd`; cleaning up is left to the caller.
core::Result<void> write_png_rgba(int fd, const platform::RgbaImage& image) {
  BufferedFileSink sink(fd);
  if (auto encoded = encode(sink, image); !encoded) return encoded;
  return sink.flush();
}

}  // namespace velmora::imaging
