#pragma once
// Image addresses in dropped web content: whether one text is the address of
// an image, and the image addresses inside dropped HTML, script or JSON text,
// URI lists and free text, best first. Pure functions of their text.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::drop {

// The whole text (trimmed, ASCII lower-cased) is an image address: a data
// image, an image extension, an image format in its query, an image host
// that is not a search result page, or an image service's address shape.
bool is_image_link(std::string_view text);

// The image addresses found in `text`, best first, without duplicates.
std::vector<std::string> extract_image_urls_from_html(std::string_view text);

// The steps of the extraction, visible for tests.
std::string unescape_html_and_json(std::string_view text);
// Values of the attribute or key `name` (lower case) followed by `separator`,
// in text order, in their own case.
std::vector<std::string> find_attribute_values(std::string_view text, std::string_view name, char separator);
// Up to three rounds of %XX decoding, invalid UTF-8 repaired with U+FFFD.
std::string percent_decode_repeatedly(std::string_view text);

}  // namespace velmora::drop
