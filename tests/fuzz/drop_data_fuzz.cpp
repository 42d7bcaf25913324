// libFuzzer target: what a drop brings from outside — the page's drop body,
// the web content searched for image addresses, the custom-data block and
// the file group descriptor. The first byte picks the reader; any crash,
// leak or undefined behaviour is a finding, and so is a result outside the
// readers' documented bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "drop/drag_formats.hpp"
#include "drop/page_drop.hpp"
#include "drop/web_images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto drop = drop::parse_page_drop(bytes);
      if (!drop) return 0;
      for (const auto& file : drop->files) {
        if (file.bytes && file.bytes->first + file.bytes->second > bytes.size()) std::abort();
      }
      break;
    }
    case 1: {
      const auto addresses = drop::extract_image_urls_from_html(core::utf8_lossy(bytes));
      for (const auto& address : addresses) {
        if (address.empty()) std::abort();
      }
      break;
    }
    case 2:
      (void)drop::davore_item_id_from_custom_data(bytes);
      break;
    default: {
      const bool wide = (data[0] & 4) != 0;
      const auto found = drop::parse_file_group_descriptor(
          bytes, wide ? drop::kWideDescriptorRecord : drop::kNarrowDescriptorRecord, wide);
      if (found.size() > drop::kMaxDescriptors) std::abort();
      break;
    }
  }
  return 0;
}
