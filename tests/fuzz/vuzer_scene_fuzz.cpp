// libFuzzer target: the checks of outside model files over arbitrary bytes:
// the GLB scene check (with and without part names), the PNG preview check
// and the model source check. Any crash, leak or undefined behaviour is a
// finding; a source the check accepts must be accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "vuzer/scene_checks.hpp"
#include "vuzer/source_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)velmora::vuzer::check_vuzer_glb(bytes);
  (void)velmora::vuzer::check_vuzer_glb(bytes, std::vector<std::string>{"", "box"});
  (void)velmora::vuzer::check_vuzer_preview_png(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto accepted = velmora::vuzer::check_vuzer_source(text)) {
    const auto again = velmora::vuzer::check_vuzer_source(*accepted);
    if (!again || *again != *accepted) std::abort();
  }
  return 0;
}
