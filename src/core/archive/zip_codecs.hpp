#pragma once
// The decoders behind ZipReader's entry streams, one per compression method.
#include <cstdint>
#include <memory>
#include <span>

#include "core/archive/zip_reader.hpp"

namespace velmora::core::archive {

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

// The decoder of a method, or Unsupported. The uncompressed size bounds the
// dictionary an LZMA entry may ask for.
ZipResult<std::unique_ptr<ZipCodec>> make_zip_codec(std::uint16_t method, std::uint64_t uncompressed_size);

}  // namespace velmora::core::archive
