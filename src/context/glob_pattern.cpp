/*
 * Compiles a glob pattern into a list of steps and matches whole texts against it, byte by byte.
 * Bracket sets are kept in a separate list that their steps refer to by index, so steps stay
 * small. Matching changes nothing in the pattern and needs no allocation.
 */
#include "context/glob_pattern.hpp"

namespace velmora::context {

core::Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      // "**" matches what "*" matches; one step keeps the matcher linear.
      if (glob.steps_.empty() || glob.steps_.back().kind != Kind::any_run) glob.steps_.push_back({Kind::any_run, 0, 0});
    } else if (c == '?') {
      glob.steps_.push_back({Kind::any_byte, 0, 0});
    } else if (c == '[') {
      std::size_t j = i + 1;
      const bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
      if (negated) ++j;
      std::bitset<256> set;
      const std::size_t first = j;
      // A "]" right after the opening, or after its negation sign, is a member: "[]a]" holds "]"
      // and "a".
      for (; j < pattern.size() && (pattern[j] != ']' || j == first); ++j) {
        const auto low = static_cast<unsigned char>(pattern[j]);
        // A "-" just before the closing bracket is no range, so "[a-]" holds "a" and "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          const auto high = static_cast<unsigned char>(pattern[j + 2]);
          // The counter is wider than a byte: an unsigned char would wrap after 255 and never end
          // a range reaching it.
          for (unsigned v = low; v <= high; ++v) set.set(v);
          j += 2;
        } else {
          set.set(low);
        }
      }
      if (j >= pattern.size()) return core::fail("invalid glob pattern " + std::string(pattern) + ": unclosed [");
      if (negated) set.flip();
      // The index is taken before the push below, so it names the set about to be added.
      glob.steps_.push_back({Kind::set, 0, static_cast<std::uint16_t>(glob.sets_.size())});
      glob.sets_.push_back(set);
      i = j;
    } else {
      glob.steps_.push_back({Kind::byte, c, 0});
    }
  }
  return glob;
}

bool GlobPattern::step_matches(const Step& step, unsigned char c) const noexcept {
  switch (step.kind) {
    case Kind::byte:
      return step.byte == c;
    case Kind::any_byte:
      return true;
    case Kind::set:
      return sets_[step.set_index].test(c);
    case Kind::any_run:
      break;
  }
  return false;
}

// The classic single-backtrack matcher: on a mismatch, go back to the last
// "*" and let it swallow one more byte. Earlier stars never need revisiting,
// so the cost stays proportional to pattern length times text length at worst.
bool GlobPattern::matches(std::string_view text) const noexcept {
  std::size_t step = 0;
  std::size_t pos = 0;
  std::size_t star = steps_.size();  // none yet
  std::size_t star_pos = 0;
  while (pos < text.size()) {
    if (step < steps_.size() && steps_[step].kind == Kind::any_run) {
      star = step++;
      star_pos = pos;
    } else if (step < steps_.size() && step_matches(steps_[step], static_cast<unsigned char>(text[pos]))) {
      ++step;
      ++pos;
    } else if (star != steps_.size()) {
      // For "a*bc" and "abbc", "c" fails at position 2; the star then swallows the first "b", and
      // "bc" matches from position 2.
      step = star + 1;
      pos = ++star_pos;
    } else {
      return false;
    }
  }
  while (step < steps_.size() && steps_[step].kind == Kind::any_run) ++step;
  // The text is used up here, so a step left over, other than a star, means no match.
  return step == steps_.size();
}

}  // namespace velmora::context
