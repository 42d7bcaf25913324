#pragma once
// The clipboard's formats (their Windows names, as the writers use them) as
// the desktop's types, one home for every desktop clipboard: "PNG"
// image/png, "CF_DIB" and "CF_BITMAP" image/bmp (the packed DIB behind a BMP
// file header), "text/plain" text, "text/uri-list" a file list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The desktop type of `format`; none for a format the desktop has no type for.
std::optional<std::string_view> clipboard_mime_type(std::string_view format);
// The bytes offered under `mime_type` for a format's `data` (a DIB becomes a BMP file).
std::string clipboard_type_bytes(std::string_view mime_type, const std::vector<std::uint8_t>& data);
// A format's data from the bytes another program offers under `mime_type`;
// none when they are not what the type promises (a BMP without its header).
std::optional<std::vector<std::uint8_t>> clipboard_format_bytes(std::string_view mime_type, std::string_view bytes);
// The formats the desktop types `types` offer, each once, in the order of
// the types; text in any of its types ("UTF8_STRING", "text/plain;charset=utf-8") is "text/plain".
std::vector<std::string> clipboard_formats_of_types(const std::vector<std::string>& types);

}  // namespace velmora::platform
