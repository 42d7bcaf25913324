#pragma once
// The decoders behind ZipReader's entry streams, one per compression method:
// stored, deflate, Deflate64 (ours), bzip2, LZMA, XZ, Zstandard and PPMd.
#include <cstdint>
#include <memory>

#include "archive/zip_codec.hpp"
#include "archive/zip_entry.hpp"
#include "archive/zip_error.hpp"

namespace velmora::archive {

// The decoder of the entry's method, or Unsupported. The uncompressed size
// and the caller's output limit bound the dictionary an LZMA entry may ask for.
ZipResult<std::unique_ptr<ZipCodec>> make_zip_codec(const ZipEntry& entry, std::uint64_t output_limit);

}  // namespace velmora::archive
