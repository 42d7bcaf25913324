#pragma once
// Glob patterns over window labels and page URLs, compiled once and matched
// many times: "*" any run of bytes (none included), "?" one byte, "[set]" one
// byte of the set ("[a-z]" ranges, "[!..]" or "[^..]" for "not in the set",
// a "]" right after the opening is a member). Every other byte, "/" and a
// leading "." included, stands for itself; matching is case-sensitive and
// covers the whole text.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::context {

class GlobPattern {
 public:
  // Fails on an unclosed "[".
  static core::Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const noexcept;
  const std::string& text() const noexcept { return text_; }

  // Two patterns are equal when their texts are: the compiled form follows.
  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.text_ == b.text_; }

 private:
  enum class Kind : std::uint8_t { byte, any_byte, any_run, set };
  struct Step {
    Kind kind;
    unsigned char byte;         // for Kind::byte
    std::uint16_t set_index;    // for Kind::set
  };

  bool step_matches(const Step& step, unsigned char c) const noexcept;

  std::string text_;
  std::vector<Step> steps_;
  std::vector<std::bitset<256>> sets_;
};

}  // namespace velmora::context
