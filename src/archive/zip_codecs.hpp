#pragma once
// The decoders behind ZipReader's entry streams, one per compression method:
// stored, deflate, Deflate64 (ours), bzip2, LZMA, XZ, Zstandard and PPMd.
#include <cstdint>
#include <memory>
#include <span>

#include "archive/zip_reader.hpp"

namespace velmora::archive {

struct ZipCodecStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool finished = false;  // the compressed stream has ended
};

class ZipCodec {
 public:
  virtual ~ZipCodec() = default;
  // Decodes from `in` into `out`; `input_ended` says no input follows `in`.
  virtual ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      bool input_ended) = 0;
};

// The decoder of the entry's method, or Unsupported. The uncompressed size
// and the caller's output limit bound the dictionary an LZMA entry may ask for.
ZipResult<std::unique_ptr<ZipCodec>> make_zip_codec(const ZipEntry& entry, std::uint64_t output_limit);

}  // namespace velmora::archive
