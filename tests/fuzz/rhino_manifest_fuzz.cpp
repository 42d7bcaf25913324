// libFuzzer target: the plug-in version read from a dependency manifest (a
// signed component's file, or the application's own), over arbitrary bytes.
// A version that is read must print and read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rhino/plugin_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = rhino::read_payload_plugin_version(text);
  if (!version) return 0;
  auto again = context::SemVer::parse(version->to_string());
  if (!again || !(*again == *version)) std::abort();
  return 0;
}
