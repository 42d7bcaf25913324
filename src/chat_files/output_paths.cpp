#include "chat_files/output_paths.hpp"

#include <algorithm>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/utf8.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"

namespace velmora::chat_files {
namespace {

bool is_name_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_name_forbidden(char32_t c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
}

// The text after the last "/" or "\", when there is one that is valid UTF-8
// and not "..": a name that ends in ".." goes on whole, so its separators
// become underscores instead of naming a parent folder.
std::string_view final_component(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash == std::string_view::npos) return name;
  const std::string_view last = name.substr(slash + 1);
  if (last.empty() || last == ".." || last == "." || !core::is_valid_utf8(last)) return name;
  return last;
}

std::string_view trim_full_stops(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string conversation_hash(std::string_view conversation_id) {
  return core::to_hex_lower(core::sha256(core::byte_span(conversation_id)));
}

std::string join_output_path(std::string_view name, std::string_view fallback, std::size_t max_chars) {
  const std::string source = core::utf8_lossy(final_component(name));
  std::string cleaned;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < source.size() && kept < max_chars;) {
    char32_t c = 0;
    const std::size_t length = core::json_detail::decode_scalar_lossy(source, i, c);
    const std::string_view bytes = std::string_view(source).substr(i, length);
    i += length;
    if (is_name_control(c)) continue;
    cleaned += is_name_forbidden(c) ? std::string_view("_") : bytes;
    ++kept;
  }
  const std::string_view trimmed = core::trim_unicode(trim_full_stops(core::trim_unicode(cleaned)));
  if (trimmed.empty()) return std::string(fallback);
  return std::string(trimmed);
}

std::string_view truncate_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::size_t cost = length == 4 ? 2 : 1;
    if (units + cost > max_units) return text.substr(0, i);
    units += cost;
    i += length;
  }
  return text;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool strip_generated_file_id_prefix(std::string_view file_name) {
  if (file_name.starts_with("file-")) {
    file_name.remove_prefix(5);
  } else if (file_name.starts_with("prototype-")) {
    file_name.remove_prefix(10);
  }
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t digits = 0;
  while (digits < file_name.size() && is_digit(file_name[digits])) ++digits;
  if (digits == 0 || digits > 20 || digits >= file_name.size() || file_name[digits] != '-') return false;
  const std::string_view rest = file_name.substr(digits + 1);
  if (rest.size() < 10 || rest[8] != '-') return false;
  return std::ranges::all_of(rest.substr(0, 8), [](char c) { return core::hex_digit_value(c) >= 0; });
}

}  // namespace velmora::chat_files
