#pragma once
// Content types of front-end responses: the file's leading bytes first, then
// the key's extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::context {

// The type named by a known file signature at the start of `bytes` (PNG,
// WebAssembly, fonts, archives, media...), or nothing.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type the key's extension gives: unknown extensions are "text/html", no
// extension (and ".bin") "application/octet-stream".
std::string_view content_type_for_extension(std::string_view key);

// The response type of the entry `key` with content `bytes`: the sniffed type
// unless the key ends in ".svg" or the sniffed type is "text/plain", which
// says too little about a front-end file; otherwise the extension's type.
std::string_view content_type_of(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace velmora::context
