/*
 * Builds and inspects file names. The two cleaners first repair the text to valid UTF-8 and then
 * walk it one character at a time: sanitize_file_name replaces controls, trims and hands over to
 * cut_file_name, while clean_file_name_characters drops controls and leaves trimming to its
 * caller. The path helpers split off stem and extension, and next_free_numbered_path joins them
 * again around a number until name_is_taken finds a gap. No function here creates a file.
 */
#include "storage/file_names.hpp"

#include <system_error>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/clock.hpp"
#include "core/utf8_units.hpp"
#include "core/utf8_cut.hpp"

namespace velmora::storage {
namespace {

constexpr std::string_view kForbiddenAscii = "\"*/:<>?\\|";

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The file name as text when it is valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (!core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The longest start of `text` within both limits, on a scalar boundary.
std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes, std::size_t max_scalars) {
  // Each cut can only shorten the text, so the second leaves the first limit kept.
  return core::take_bytes_on_boundary(core::take_scalars(text, max_scalars), max_bytes);
}

}  // namespace

std::string cut_file_name(std::string_view name, std::size_t max_bytes, std::size_t max_scalars) {
  if (name.size() <= max_bytes && core::count_scalars(name) <= max_scalars) return std::string(name);
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension. The strict comparisons leave room for at
  // least one byte and one scalar of stem, and keep the subtractions below from wrapping. With 10
  // bytes allowed, "holiday-photo.png" has its dot at 13 and a 4-byte extension, so 6 bytes of
  // stem remain: "holida.png".
  const bool keeps_extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes &&
                               name.size() - dot < max_bytes && core::count_scalars(name.substr(dot)) < max_scalars;
  if (!keeps_extension) return std::string(utf8_prefix_within(name, max_bytes, max_scalars));
  const std::string_view extension = name.substr(dot);
  const std::string_view stem = utf8_prefix_within(name.substr(0, dot), max_bytes - extension.size(),
                                                   max_scalars - core::count_scalars(extension));
  return std::string(stem) + std::string(extension);
}

std::string sanitize_file_name(std::string_view text, std::size_t max_bytes) {
  const std::string repaired = core::utf8_lossy(text);
  std::string replaced;
  replaced.reserve(repaired.size());
  for (std::size_t i = 0; i < repaired.size();) {
    const auto byte = static_cast<unsigned char>(repaired[i]);
    if (byte < 0x80) {
      const bool forbidden = byte < 0x20 || byte == 0x7F || kForbiddenAscii.find(static_cast<char>(byte)) != std::string_view::npos;
      replaced += forbidden ? '_' : static_cast<char>(byte);
      ++i;
      continue;
    }
    // The lead byte alone gives the sequence length, which holds only because utf8_lossy has
    // already repaired the text.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
    const bool c1_control = byte == 0xC2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) <= 0x9F;
    if (c1_control) {
      replaced += '_';
    } else {
      replaced.append(repaired, i, length);
    }
    i += length;
  }
  // Taking off dots can uncover white space, hence the second trim: " .. a.txt . " becomes "..
  // a.txt .", then " a.txt ", then "a.txt".
  const std::string_view trimmed = core::trim_unicode(trim_dots(core::trim_unicode(replaced)));
  if (trimmed.empty()) return std::string(kEmptyFileNameReplacement);
  return cut_file_name(trimmed, max_bytes, kMaxSanitizedNameScalars);
}

std::string display_path_string(const std::filesystem::path& path) { return core::utf8_lossy(path.native()); }

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::filesystem::path extension = path.filename().extension();
  if (extension.empty()) return std::nullopt;
  // The library's extension includes its dot, so "a." yields "." and from it an empty text, which
  // is distinct from having no extension.
  std::string text = extension.native().substr(1);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string lower_extension(const std::filesystem::path& path) {
  auto extension = path_extension(path);
  return extension ? core::ascii_lower(*extension) : std::string();
}

bool name_is_taken(const std::filesystem::path& path) {
  std::error_code error;
  // Anything but "not found" counts as taken: a name that cannot be
  // inspected is no free one.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// The answer is only a snapshot, since nothing reserves the name. That is why download_destination
// creates it with O_EXCL and asks again on EEXIST.
std::filesystem::path next_free_numbered_path(const std::filesystem::path& path) {
  if (!name_is_taken(path)) return path;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    std::error_code ignored;
    folder = std::filesystem::temp_directory_path(ignored);
  }
  std::string stem = "local_file";
  if (auto name = utf8_file_name(path); name && !name->empty()) {
    const std::string own_stem = std::filesystem::path(*name).stem().native();
    if (!own_stem.empty()) stem = own_stem;
  }
  const std::optional<std::string> extension = path_extension(path);
  // With "report.txt" and "report_2.txt" taken, n = 3 gives "report_3.txt". An empty extension
  // adds no dot, so a taken "a." leads to "a_2".
  for (int n = 2; n <= 999; ++n) {
    std::string name = stem + "_" + std::to_string(n);
    if (extension && !extension->empty()) name += "." + *extension;
    std::filesystem::path candidate = folder / name;
    if (!name_is_taken(candidate)) return candidate;
  }
  return path;
}

std::string default_local_file_stem(const core::Clock& clock) {
  return "local_file_" + std::to_string(core::stored_unix_millis(clock));
}

namespace {

bool is_replaced_name_character(char32_t c) {
  return c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' || c == U'|' || c == U'?' ||
         c == U'*';
}

}  // namespace

std::string clean_file_name_characters(std::string_view text, std::size_t max_chars) {
  const std::string repaired = core::utf8_lossy(text);
  const std::string_view utf8 = repaired;
  std::string out;
  std::size_t kept = 0;
  // Only kept characters count towards the limit, and a replacement is one of them: with a limit
  // of 3, "a", a control, "b", ":" and "c" give "ab_".
  for (std::size_t at = 0; at < utf8.size() && kept < max_chars;) {
    const core::Utf8Unit unit = core::decode_utf8_at(utf8, at);
    const char32_t c = unit.scalar;
    if (!core::is_control_character(c)) {
      if (is_replaced_name_character(c)) {
        out += '_';
      } else {
        out += utf8.substr(at, unit.length);
      }
      ++kept;
    }
    at += unit.length;
  }
  return out;
}

}  // namespace velmora::storage
