// The capture PNG writer: its exact layout, and that decoders read back what
// it wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "core/random.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/png_writer.hpp"
#include "platform/durable_files.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::imaging {
namespace {

// A picture whose every pixel tells where it is: red and green the position
// (mod 251 and 241), blue the picture's number.
platform::RgbaImage pattern_image(int number, std::uint32_t width, std::uint32_t height) {
  auto image = platform::RgbaImage::filled(width, height, platform::kOpaqueBlack);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Neither 251 nor 241 divides 256, so a shift by a power of two shows up in the colours. The
      // blue value fits a byte for numbers 0 to 6, the last giving 250.
      image->set_pixel(x, y, {static_cast<std::uint8_t>(x % 251), static_cast<std::uint8_t>(y % 241),
                              static_cast<std::uint8_t>(40 * number + 10), 255});
    }
  }
  return std::move(*image);
}

// One chunk without its length and checksum, which chunks_of has used up by then.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a first byte of 128 or more moved up by
  // 24 would reach the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Splits a PNG file into its chunks, checking every CRC on the way.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::memcmp(file.data(), signature, 8), 0);
  std::vector<Chunk> chunks;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so the next one starts 12
  // + length further on. An empty IEND takes just 12 bytes.
  for (std::size_t at = 8; at < file.size();) {
    const std::uint32_t length = be32(&file[at]);
    Chunk chunk{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
    // The checksum covers the type and the data but not the length field, hence the start at +4
    // and the count of 4 + length.
    const uLong crc = crc32(0L, &file[at + 4], 4 + length);
    EXPECT_EQ(be32(&file[at + 8 + length]), crc) << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// The IDAT chunks together hold one zlib stream, cut at arbitrary points, so they must be joined
// in file order before inflating.
std::vector<std::uint8_t> idat_stream(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> stream;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  return stream;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& stream, std::size_t expected) {
  // The expected size is also the room given to zlib: longer output fails the Z_OK check, while
  // shorter output shrinks the vector, so callers compare its size.
  std::vector<std::uint8_t> out(expected);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(length);
  return out;
}

TEST(PngWriter, WritesHeaderDataAndEndOnlyWithUnfilteredRows) {
  const platform::RgbaImage image = pattern_image(1, 300, 7);
  auto file = encode_png_rgba(image);
  ASSERT_TRUE(file) << file.error();
  const auto chunks = chunks_of(*file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_TRUE(chunks[2].data.empty());
  // Width 300 is 1*256 + 44, and height is 7. Then come 8 bits per channel, colour type 6 (RGBA),
  // and zeros for compression, filter method and interlace.
  const std::vector<std::uint8_t> header = {0, 0, 1, 44, 0, 0, 0, 7, 8, 6, 0, 0, 0};
  EXPECT_EQ(chunks[0].data, header);

  // Each row is one filter byte and 300 * 4 colour bytes, 1201 in all, so seven rows make 8407.
  const auto rows = inflate_all(idat_stream(chunks), 7 * (1 + 300 * 4));
  ASSERT_EQ(rows.size(), 7u * (1 + 300 * 4));
  for (std::uint32_t y = 0; y < 7; ++y) {
    const std::size_t row = y * (1 + 300 * 4);
    EXPECT_EQ(rows[row], 0) << "filter of row " << y;
    EXPECT_EQ(std::memcmp(&rows[row + 1], &image.pixels[y * 300 * 4], 300 * 4), 0);
  }
  // Fastest deflate: the zlib header's level bits say "fastest".
  EXPECT_EQ(chunks[1].data[1] >> 6, 0) << "FLEVEL";
}

TEST(PngWriter, StoresIncompressibleRowsInUncompressedBlocks) {
  platform::RgbaImage noise{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  core::SeededRandom(7).fill(noise.pixels);
  auto file = encode_png_rgba(noise);
  ASSERT_TRUE(file);
  const auto stream = idat_stream(chunks_of(*file));
  // After the two zlib header bytes, the first block's type bits are 00 (stored).
  EXPECT_EQ((stream[2] >> 1) & 3, 0);
  // The raw rows take 64 * 257 = 16448 bytes. The 64 spare bytes leave room for the zlib header,
  // its checksum and the 5-byte headers of stored blocks.
  EXPECT_LE(stream.size(), 64 * (1 + 64 * 4) + 64u);
  EXPECT_EQ(inflate_all(stream, 64 * (1 + 64 * 4)).size(), 64u * (1 + 64 * 4));
}

TEST(PngWriter, SplitsLargeDataIntoSeveralDataChunks) {
  platform::RgbaImage noise{1024, 300, std::vector<std::uint8_t>(1024 * 300 * 4)};
  core::SeededRandom(11).fill(noise.pixels);
  auto file = encode_png_rgba(noise);
  ASSERT_TRUE(file);
  const auto chunks = chunks_of(*file);
  // Four chunks mean at least two of data between IHDR and IEND.
  ASSERT_GE(chunks.size(), 4u);
  // The loop stops before the last data chunk, which holds whatever remains and may be shorter.
  for (std::size_t i = 1; i + 2 < chunks.size(); ++i) EXPECT_EQ(chunks[i].data.size(), kPngIdatChunkBytes);
  EXPECT_EQ(chunks.back().type, "IEND");
}

TEST(PngWriter, TheFileWrittenIsTheEncodingAndDecodesToTheSamePixels) {
  storage::testing::ScratchDir dir;
  const platform::RgbaImage image = pattern_image(2, 513, 129);
  const auto path = dir.path() / "shot.png";
  {
    // The inner block closes the descriptor before the file is read back by path.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_png_rgba(fd.get(), image));
  }
  const auto picture = decode_image_file(path, velmora::test::kept());
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture->width, 513u);
  ASSERT_EQ(picture->height, 129u);
  EXPECT_EQ(picture->pixels, image.pixels);

  auto encoded = encode_png_rgba(image);
  ASSERT_TRUE(encoded);
  // Writing to a descriptor and encoding in memory must produce files of the same length.
  EXPECT_EQ(std::filesystem::file_size(path), encoded->size());
}

TEST(PngWriter, AWriteFailureIsTheSystemsText) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  // Writing into the read end of a pipe fails at once.
  const auto written = write_png_rgba(ends[0], pattern_image(0, 4, 4));
  ::close(ends[0]);
  ASSERT_FALSE(written);
  // Error 9 is EBADF, given because this end is open for reading only. Writing to a pipe with no
  // reader would raise SIGPIPE instead and could end the test program.
  EXPECT_NE(written.error().find("(os error 9)"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace velmora::imaging
