// libFuzzer target: the SVG check over arbitrary bytes. Any crash, leak or
// undefined behaviour is a finding; an accepted document must also be
// returned unchanged by the writers' entry point and accepted again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presentation/graphics/svg_validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto verdict = velmora::presentation::graphics::validate_svg_document(document);
  if (!verdict) return 0;
  const auto bytes = velmora::presentation::graphics::svg_file_bytes(document);
  if (!bytes || *bytes != document) std::abort();
  return 0;
}
