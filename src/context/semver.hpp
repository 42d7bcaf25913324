#pragma once
// A semantic version (major.minor.patch[-pre-release][+build]): the package
// version the shell reports, parsed from the configuration's version text.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers, without the "-"
  std::string build;        // dot-separated identifiers, without the "+"

  // Strict: no leading zeros in numbers, no empty identifiers, nothing around.
  static core::Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence order (a pre-release sorts before its release); build
  // metadata, which has no precedence, only breaks ties so that equality
  // means identical versions.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace velmora::context
