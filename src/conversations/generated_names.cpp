/*
 * Makes the time-and-random stamp of generated files and tests names against the stored shapes.
 * The tests look at the text alone and never touch the disk; the Office path test is built from
 * the folder-name and UUID tests.
 */
#include "conversations/generated_names.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace velmora::conversations {
namespace {

bool is_ascii_hex_digit(char c) { return core::hex_digit_value(c) >= 0; }
bool is_ascii_alphanumeric(char c) {
  return core::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::size_t kUuidTextLength = 36;

}  // namespace

// The stamp has only one "-", so it passes check_generated_file_id only once "-" and a name are
// appended.
std::string new_generated_file_stamp(const core::Clock& clock, core::Random& random) {
  return std::to_string(core::stored_unix_millis(clock)) + "-" + random.hex(4);
}

bool check_generated_file_id(std::string_view name) {
  const std::size_t first = name.find('-');
  if (first == std::string_view::npos) return false;
  const std::size_t second = name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  // "1700000000000-0a1b2c3d-my-report.pdf" splits into 13 digits, the hex part "0a1b2c3d" and the
  // rest "my-report.pdf"; later dashes stay in the rest.
  const std::string_view digits = name.substr(0, first);
  const std::string_view hex = name.substr(first + 1, second - first - 1);
  return !digits.empty() && digits.size() <= 20 && std::ranges::all_of(digits, core::is_ascii_digit) && hex.size() == 8 &&
         std::ranges::all_of(hex, is_ascii_hex_digit) && second + 1 < name.size();
}

bool strip_generated_file_id_prefix(std::string_view file_name) {
  // At most one prefix goes: "file-prototype-1-0a1b2c3d-x" leaves "prototype" where digits must
  // stand and fails.
  if (file_name.starts_with("file-")) {
    file_name.remove_prefix(5);
  } else if (file_name.starts_with("prototype-")) {
    file_name.remove_prefix(10);
  }
  return check_generated_file_id(file_name);
}

bool matches_uuid_v4(std::string_view text) {
  if (text.size() != kUuidTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!is_ascii_hex_digit(c)) {
      return false;
    }
  }
  return true;
}

bool is_artifact_folder_name(std::string_view name) {
  return name.size() == 15 && name.starts_with("artifact-") &&
         std::ranges::all_of(name.substr(9), is_ascii_alphanumeric);
}

bool is_office_artifact_path(const std::vector<std::string>& components) {
  if (components.size() == 2) {
    // The size must exceed 37, the UUID and its "-", so that a name follows; this also keeps the
    // index 36 below in range.
    const std::string_view file = components[1];
    return is_artifact_folder_name(components[0]) && file.size() > kUuidTextLength + 1 &&
           matches_uuid_v4(file.substr(0, kUuidTextLength)) && file[kUuidTextLength] == '-';
  }
  // The third component is any file name and is not examined.
  if (components.size() == 3) return is_artifact_folder_name(components[0]) && matches_uuid_v4(components[1]);
  return false;
}

}  // namespace velmora::conversations
