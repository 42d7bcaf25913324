/*
 * Translates clipboard format names to desktop types and back through one table, and reshapes the
 * bytes to match. Only image/bmp data changes, gaining the file header on the way out and losing
 * it on the way in; other types pass through byte for byte.
 */
#include "platform/clipboard_formats.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/clipboard.hpp"

namespace velmora::platform {
namespace {

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::size_t kDibHeaderBytes = 40;

struct FormatType {
  std::string_view format;
  std::string_view mime_type;
};
// Two formats share image/bmp, so the reverse lookup yields both, CF_DIB first because row order
// decides.
constexpr std::array kFormatTypes = {
    FormatType{kClipboardPng, "image/png"},
    FormatType{kClipboardDib, "image/bmp"},
    FormatType{kClipboardBitmap, "image/bmp"},
    FormatType{kClipboardText, "text/plain"},
    FormatType{kClipboardFileList, "text/uri-list"},
};

// Overwrites in place, lowest byte first; `out` must already reach `at + bytes`.
void put_le(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string_view> clipboard_mime_type(std::string_view format) {
  for (const auto& entry : kFormatTypes) {
    if (entry.format == format) return entry.mime_type;
  }
  return std::nullopt;
}

std::string clipboard_type_bytes(std::string_view mime_type, const std::vector<std::uint8_t>& data) {
  if (mime_type != "image/bmp") return {reinterpret_cast<const char*>(data.data()), data.size()};
  // A packed DIB (BITMAPINFOHEADER + pixels, no palette) as a BMP file.
  std::string out(kBmpFileHeaderBytes, '\0');
  out[0] = 'B';
  out[1] = 'M';
  // The size covers header and data: 56 bytes of data give 70, stored as 46 00 00 00 in hex. Bytes
  // 6 to 9 stay zero.
  put_le(out, 2, static_cast<std::uint32_t>(kBmpFileHeaderBytes + data.size()), 4);
  put_le(out, 10, static_cast<std::uint32_t>(kBmpFileHeaderBytes + kDibHeaderBytes), 4);
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

std::optional<std::vector<std::uint8_t>> clipboard_format_bytes(std::string_view mime_type, std::string_view bytes) {
  if (mime_type == "image/bmp") {
    // Only length and signature are checked; exactly 14 bytes starting with BM yield empty data,
    // not nullopt.
    if (bytes.size() < kBmpFileHeaderBytes || !bytes.starts_with("BM")) return std::nullopt;
    bytes.remove_prefix(kBmpFileHeaderBytes);
  }
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::string> clipboard_formats_of_types(const std::vector<std::string>& types) {
  std::vector<std::string> names;
  for (const std::string& one : types) {
    std::string_view type = core::trim_unicode(one);
    if (type == "UTF8_STRING" || type.starts_with("text/plain")) type = "text/plain";
    for (const auto& entry : kFormatTypes) {
      // The search keeps names unique: UTF8_STRING followed by text/plain adds one entry.
      if (entry.mime_type == type && std::ranges::find(names, std::string(entry.format)) == names.end()) {
        names.emplace_back(entry.format);
      }
    }
  }
  return names;
}

}  // namespace velmora::platform
