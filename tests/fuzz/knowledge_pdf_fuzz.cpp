// libFuzzer target: the PDF text of a knowledge file over arbitrary bytes
// (Poppler's parser and our page assembly). Any crash, leak or undefined
// behaviour is a finding; accepted text must stay within its cap and end
// with a blank line when it is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "knowledge/knowledge_file.hpp"
#include "knowledge/pdf_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::knowledge::pdf_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  if (text->text.size() > velmora::knowledge::kMaxTextBytes) std::abort();
  if (!text->text.empty() && !text->text.ends_with("\n\n")) std::abort();
  return 0;
}
