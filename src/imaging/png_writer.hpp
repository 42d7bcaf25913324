#pragma once
// The PNG writer of screen captures, made for speed over size: RGBA at 8 bits,
// every row with filter None, deflate at its fastest level (stored blocks when
// that would not make the data smaller), written through an 8 KiB buffer.
// Chunks: IHDR, IDAT (one per kPngIdatChunkBytes of data), IEND; no others.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "platform/rgba_image.hpp"

namespace velmora::imaging {

inline constexpr std::size_t kPngWriteBufferBytes = 8192;
inline constexpr std::size_t kPngIdatChunkBytes = std::size_t{1} << 20;

// The whole file's bytes; the codec's text when deflate fails.
core::Result<std::vector<std::uint8_t>> encode_png_rgba(const platform::RgbaImage& image);

// Writes the file to the open descriptor `fd` and flushes the buffer; the
// codec's or the system's error text on failure.
core::Result<void> write_png_rgba(int fd, const platform::RgbaImage& image);

}  // namespace velmora::imaging
