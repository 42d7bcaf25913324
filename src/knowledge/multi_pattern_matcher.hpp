#pragma once
// Finds every occurrence of many byte patterns in one pass over a text,
// overlapping ones included (an Aho-Corasick automaton with its transitions
// completed, so the scan does one table look-up per byte).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::knowledge {

class MultiPatternMatcher {
 public:
  // Patterns are numbered by their position; empty ones never match. Fails
  // when the automaton would exceed its state budget.
  static core::Result<MultiPatternMatcher> build(const std::vector<std::string>& patterns);

  // Calls on_match(pattern, end) for every occurrence, `end` being the byte
  // offset just past it, in order of `end`.
  template <class F>
  void for_each_match(std::string_view text, F&& on_match) const {
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = next_[state * 256 + static_cast<unsigned char>(text[i])];
      for (std::int32_t out = output_[state]; out >= 0; out = output_link_[static_cast<std::size_t>(out)])
        on_match(static_cast<std::size_t>(pattern_of_[static_cast<std::size_t>(out)]), i + 1);
    }
  }

  std::size_t pattern_length(std::size_t pattern) const { return lengths_[pattern]; }

 private:
  std::vector<std::uint32_t> next_;  // state * 256 + byte -> state
  // The first state on the suffix chain (itself included) that ends a
  // pattern, or -1; output_link_ goes on to the next such state.
  std::vector<std::int32_t> output_;
  std::vector<std::int32_t> output_link_;
  std::vector<std::int32_t> pattern_of_;  // state -> pattern ending there
  std::vector<std::size_t> lengths_;
};

}  // namespace velmora::knowledge
