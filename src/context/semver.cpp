/*
 * Parses, prints and orders semantic versions. parse cuts the text from its end, first the build
 * and then the pre-release, checks each piece as it is cut, and reads the three numbers last. The
 * ordering relies on the rules parse enforces, because compare_pre_release compares numbers by
 * their length.
 */
#include "context/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace velmora::context {
namespace {

bool is_digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives one part more than there are dots, empty parts included: "" gives one empty part, "1..2"
// gives three. That is how parse comes to refuse "1.0.0-" as well as "1..0". The parts are views
// into the argument and must not outlive its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A numeric part: digits only, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  // from_chars reports overflow as an error, so 18446744073709551616 (2^64) is refused and does
  // not wrap to 0.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// Pre-release identifiers must also not be numbers with a leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (const std::string_view part : split_dots(s)) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // For "rc" against "" this compares false with true, which is "less"; two releases compare
  // equal.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release ranks above its pre-releases
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_numeric = is_digits(left[i]);
    const bool right_numeric = is_digits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    // "rc.2" sorts before "rc.10" because one digit is fewer than two; as text, "2" would come
    // after "10". Comparing lengths also works for numbers too large for 64 bits.
    if (left_numeric && right_numeric) {
      // Without leading zeros, the longer number is the larger one.
      order = left[i].size() != right[i].size() ? left[i].size() <=> right[i].size() : left[i] <=> right[i];
    } else if (left_numeric != right_numeric) {
      // A number ranks below a word: "1.0.0-1" comes before "1.0.0-alpha".
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left[i] <=> right[i];
    }
    if (order != 0) return order;
  }
  // The shared parts are all equal here, so the longer list is larger: "alpha" before "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace

core::Result<SemVer> SemVer::parse(std::string_view text) {
  const auto refuse = [&] { return core::fail("invalid semantic version: " + std::string(text)); };
  SemVer version;
  std::string_view rest = text;
  // The build is cut first because it may hold a "-" itself: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build, false)) return refuse();
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!valid_identifiers(version.pre_release, true)) return refuse();
  }
  const auto numbers = split_dots(rest);
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
      !parse_number(numbers[2], version.patch)) {
    return refuse();
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  if (const auto order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
  return a.build <=> b.build;
}

}  // namespace velmora::context
