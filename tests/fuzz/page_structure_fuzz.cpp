// libFuzzer target: the answer a browser tab's page gives to the layout
// script, read as the page-structure reader reads it, against a fixed
// expected address. A crash, leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workbench/browser_url.hpp"
#include "workbench/page_structure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)workbench::finish_page_structure(text, "https://example.com/");
  (void)workbench::validate_browser_url(text);
  return 0;
}
