#pragma once
// PPMd (variant I, ZIP method 98), decoded by libarchive: the entry's
// compressed bytes are gathered, then handed to libarchive as a one-entry
// ZIP stream whose local header repeats the directory's sizes and CRC.
#include <memory>

#include "archive/zip_codec.hpp"
#include "archive/zip_entry.hpp"
#include "archive/zip_error.hpp"

namespace velmora::archive {

// Compressed bytes of one PPMd entry held in memory while it is decoded.
inline constexpr std::uint64_t kMaxPpmdCompressedBytes = 64u << 20;

// Unsupported when the entry's compressed data is larger than the bound.
ZipResult<std::unique_ptr<ZipCodec>> make_ppmd_codec(const ZipEntry& entry);

}  // namespace velmora::archive
