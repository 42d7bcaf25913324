/*
 * Picks a response's content type from two constant tables, one of leading-byte signatures and one
 * of key extensions. content_type_of tries the signatures first and turns to the extension when
 * the bytes tell nothing useful, so content without a signature, such as a plain script, is typed
 * by its key. The returned views point at string literals, so they stay valid for the whole
 * process.
 */
#include "context/content_type.hpp"

#include <algorithm>

namespace velmora::context {
namespace {

using namespace std::string_view_literals;

// `bytes` found at `offset`. Literals carry their length ("..."sv), so NUL
// bytes inside them count.
struct Mark {
  // Counted from the start of the content; nonzero where the telling bytes follow a variable part,
  // as "WEBP" at 8 follows the RIFF size field at 4 to 7.
  std::size_t offset = 0;
  std::string_view bytes;
};

// A signature is one or two marks; the first matching row wins, so a more
// specific row stands above a more general one sharing its first mark.
struct Signature {
  Mark first;
  // Left empty in rows with one mark: an empty mark at offset 0 is found in any content, so it
  // adds no condition.
  Mark second;
  std::string_view type;
};

// Order matters here: the rows for "ftypavif", "ftypheic", "ftypqt  " and "ftypM4A " must stay
// above plain "ftyp", which would otherwise claim their files as video/mp4.
constexpr Signature signatures[] = {
    {{0, "\x89PNG\r\n\x1a\n"sv}, {}, "image/png"},
    {{0, "\xff\xd8\xff"sv}, {}, "image/jpeg"},
    {{0, "GIF87a"sv}, {}, "image/gif"},
    {{0, "GIF89a"sv}, {}, "image/gif"},
    {{0, "RIFF"sv}, {8, "WEBP"sv}, "image/webp"},
    {{0, "RIFF"sv}, {8, "WAVE"sv}, "audio/wav"},
    {{0, "RIFF"sv}, {8, "AVI "sv}, "video/x-msvideo"},
    {{0, "BM"sv}, {6, "\0\0\0\0"sv}, "image/bmp"},  // the header's reserved words are zero
    {{0, "\0\0\1\0"sv}, {}, "image/vnd.microsoft.icon"},
    {{0, "II*\0"sv}, {}, "image/tiff"},
    {{0, "MM\0*"sv}, {}, "image/tiff"},
    {{0, "8BPS"sv}, {}, "image/vnd.adobe.photoshop"},
    {{4, "ftypavif"sv}, {}, "image/avif"},
    {{4, "ftypheic"sv}, {}, "image/heic"},
    {{4, "ftypqt  "sv}, {}, "video/quicktime"},
    {{4, "ftypM4A "sv}, {}, "audio/mp4"},
    {{4, "ftyp"sv}, {}, "video/mp4"},
    {{0, "\x1a\x45\xdf\xa3"sv}, {}, "video/webm"},
    {{0, "ID3"sv}, {}, "audio/mpeg"},
    {{0, "\xff\xfb"sv}, {}, "audio/mpeg"},
    {{0, "\xff\xf3"sv}, {}, "audio/mpeg"},
    {{0, "\xff\xf2"sv}, {}, "audio/mpeg"},
    {{0, "OggS"sv}, {}, "audio/ogg"},
    {{0, "fLaC"sv}, {}, "audio/flac"},
    {{0, "\0asm"sv}, {}, "application/wasm"},
    {{0, "wOFF"sv}, {}, "font/woff"},
    {{0, "wOF2"sv}, {}, "font/woff2"},
    {{0, "\0\1\0\0\0"sv}, {}, "font/ttf"},
    {{0, "OTTO"sv}, {}, "font/otf"},
    {{0, "ttcf"sv}, {}, "font/collection"},
    {{0, "%PDF-"sv}, {}, "application/pdf"},
    {{0, "PK\3\4"sv}, {}, "application/zip"},
    {{0, "PK\5\6"sv}, {}, "application/zip"},
    {{0, "\x1f\x8b"sv}, {}, "application/gzip"},
    {{0, "BZh"sv}, {}, "application/x-bzip2"},
    {{0, "\xfd" "7zXZ\0"sv}, {}, "application/x-xz"},
    {{0, "7z\xbc\xaf\x27\x1c"sv}, {}, "application/x-7z-compressed"},
    {{0, "\x28\xb5\x2f\xfd"sv}, {}, "application/zstd"},
    {{0, "SQLite format 3\0"sv}, {}, "application/vnd.sqlite3"},
    {{0, "{\\rtf"sv}, {}, "application/rtf"},
    {{0, "<?xml"sv}, {}, "text/xml"},
    // Byte-order marks say only "some text".
    {{0, "\xef\xbb\xbf"sv}, {}, "text/plain"},
    {{0, "\xff\xfe"sv}, {}, "text/plain"},
    {{0, "\xfe\xff"sv}, {}, "text/plain"},
};

bool has_mark(std::span<const std::uint8_t> bytes, const Mark& mark) {
  // The offset is checked first because the subtraction is unsigned and would wrap. With 10 bytes
  // and "WEBP" at 8, 10 - 8 = 2 is less than 4, so the mark is absent and subspan never reaches
  // past the end.
  if (mark.offset > bytes.size() || bytes.size() - mark.offset < mark.bytes.size()) return false;
  // Where char is signed, "\xff" is -1 and would never equal the byte 255 without the cast.
  return std::ranges::equal(bytes.subspan(mark.offset, mark.bytes.size()), mark.bytes,
                            [](std::uint8_t b, char c) { return b == static_cast<unsigned char>(c); });
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Extensions include their dot and are compared exactly, letter case included.
constexpr ExtensionType extension_types[] = {
    {".css", "text/css"},          {".less", "text/css"},
    {".sass", "text/css"},         {".styl", "text/css"},
    {".csv", "text/csv"},          {".html", "text/html"},
    {".ico", "image/vnd.microsoft.icon"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".json", "application/json"}, {".jsonld", "application/ld+json"},
    {".mp4", "video/mp4"},         {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},     {".txt", "text/plain"},
    {".bin", "application/octet-stream"},
};

// ".html" of "/a/page.html"; empty for "/LICENSE" and for "/.hidden".
std::string_view extension_of(std::string_view key) {
  // Without a slash, npos + 1 wraps to 0 and the whole key is the name. Cutting at the last slash
  // keeps a folder's dot out: "/v1.2/LICENSE" has no extension.
  const std::string_view name = key.substr(key.find_last_of('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes) {
  for (const Signature& signature : signatures) {
    if (has_mark(bytes, signature.first) && has_mark(bytes, signature.second)) return signature.type;
  }
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view key) {
  const std::string_view extension = extension_of(key);
  if (extension.empty()) return "application/octet-stream";
  const auto* found = std::ranges::find(extension_types, extension, &ExtensionType::extension);
  return found == std::end(extension_types) ? "text/html" : found->type;
}

std::string_view content_type_of(std::string_view key, std::span<const std::uint8_t> bytes) {
  // An SVG file may open with "<?xml", which would be sniffed as text/xml and hide the type its
  // key gives.
  if (!key.ends_with(".svg")) {
    // A byte-order mark sniffs as text/plain, so a ".css" file starting with one still gets
    // text/css from its key.
    if (const auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return content_type_for_extension(key);
}

}  // namespace velmora::context
