#pragma once
// Small decks and pictures the presentation tests build on.
#include <cstdint>
#include <string>

#include "presentation/deck_types.hpp"

namespace velmora::presentation::test {

inline ChatPresentationSlide slide_titled(std::string title) {
  ChatPresentationSlide slide;
  slide.title = std::move(title);
  return slide;
}

inline ChatPresentation deck_of(std::vector<ChatPresentationSlide> slides, std::string title = "Deck") {
  ChatPresentation deck;
  deck.title = std::move(title);
  deck.slides = std::move(slides);
  return deck;
}

inline PresentationItem item(std::string title, std::optional<std::string> body = {},
                             std::optional<std::string> value = {}) {
  PresentationItem out;
  out.title = std::move(title);
  out.body = std::move(body);
  out.value = std::move(value);
  return out;
}

// The smallest byte sequence the PNG structure test accepts: signature, IHDR, IEND.
inline std::string tiny_png(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height})
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  png += std::string("\x08\x02\0\0\0", 5);  // depth 8, colour 2, compression, filter, interlace
  png += std::string("\0\0\0\0", 4);        // IHDR checksum (not verified)
  png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return png;
}

inline TrustedImage png_image(std::uint32_t width, std::uint32_t height) {
  return TrustedImage{.bytes = tiny_png(width, height), .format = "png", .width = width, .height = height};
}

}  // namespace velmora::presentation::test
