#pragma once
// One decoder of an entry's compressed stream, as the reader's entry streams
// drive it: the interface each compression method's decoder implements.
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/zip_error.hpp"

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

}  // namespace velmora::archive
