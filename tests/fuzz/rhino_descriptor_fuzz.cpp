// libFuzzer target: the connection descriptor a running Rhino plug-in writes,
// over arbitrary bytes. An accepted descriptor must name a loopback address
// and carry a well-formed token and instance id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rhino/beta_connections.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::rhino;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto descriptor = parse_beta_descriptor(text);
  if (!descriptor) return 0;
  const auto url = (*descriptor)["url"].get<std::string>();
  if (!url.starts_with("http://127.0.0.1:")) std::abort();
  if ((*descriptor)["token"].get<std::string>().size() != 64) std::abort();
  if ((*descriptor)["instanceId"].get<std::string>().size() != 32) std::abort();
  return 0;
}
