#pragma once
// What the tabs' page-process extension (tab_page_extension.cpp) tells a
// tab's view: the address of a load WebKit refused for its port, read from
// WebKit's own refusal text. Shared by the extension, which reads and sends
// it, and the GTK module, which loads the extension and hears it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tab_page_extension {

// The one message the extension sends; its parameter is the address, a
// string.
inline constexpr const char* kRefusedLoadMessage = "velmora-refused-load";

// The extension's file, in a folder of its own below the GTK module's
// (WebKit loads every shared object in the folder it is given).
inline constexpr const char* kExtensionFolder = "web-extensions";
inline constexpr const char* kExtensionFileName = "libvelmora_tab_page.so";

// WebKit writes the refused address whole up to 1024 characters and cuts a
// longer one in its middle to 1024: an address of 1024 characters or more
// may not be the one refused.
inline constexpr std::size_t kLongestWholeAddress = 1023;

// The address of WebKit's refusal "Not allowed to use restricted network
// port PORT: ADDRESS" (PORT digits, ADDRESS whole); nothing for any other
// text.
inline std::optional<std::string> refused_address(std::string_view text) {
  constexpr std::string_view kPrefix = "Not allowed to use restricted network port ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.substr(digits, 2) != ": ") return std::nullopt;
  text.remove_prefix(digits + 2);
  if (text.empty() || text.size() > kLongestWholeAddress) return std::nullopt;
  return std::string(text);
}

}  // namespace velmora::tab_page_extension
