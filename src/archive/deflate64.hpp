#pragma once
// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window,
// length code 285 meaning 3 plus 16 extra bits, and distance codes 30 and 31
// (14 extra bits each). No Debian library decodes it, so this is our own.
#include <memory>

#include "archive/zip_codec.hpp"

namespace velmora::archive {

std::unique_ptr<ZipCodec> make_deflate64_codec();

}  // namespace velmora::archive
