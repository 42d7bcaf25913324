// libFuzzer target: the name check of an old YAK package's manifest.yml,
// over arbitrary bytes. The answer must not change when another line is
// added in front, since any line may name the package.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rhino/yak_packages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool named = rhino::is_plugin_package_manifest(text);
  if (rhino::is_plugin_package_manifest("version: 1\n" + std::string(text)) != named) std::abort();
  return 0;
}
