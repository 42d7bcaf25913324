/*
 * Builds the matcher's tables in two passes: a trie of the patterns' bytes, then a breadth-first
 * walk that fills the missing transitions and links each state to the patterns ending at its
 * suffixes.
 */
#include "knowledge/multi_pattern_matcher.hpp"

#include <deque>

namespace velmora::knowledge {

namespace {

// About 16 MiB of transitions: far above what a 256-character query needs.
constexpr std::size_t kMaxMatcherStates = 16'384;

}  // namespace

core::Result<MultiPatternMatcher> MultiPatternMatcher::build(const std::vector<std::string>& patterns) {
  MultiPatternMatcher m;
  // An upper bound, root included: shared prefixes use fewer states.
  std::size_t total = 1;
  for (const auto& pattern : patterns) total += pattern.size();
  if (total > kMaxMatcherStates) return core::fail("too many states");

  // The trie, with 0 meaning "no edge" (the root is never a child).
  std::vector<std::uint32_t> trie(256, 0);
  m.pattern_of_.push_back(-1);
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    // Recorded for empty patterns too, so that lengths_ keeps the callers' numbering.
    m.lengths_.push_back(patterns[p].size());
    if (patterns[p].empty()) continue;
    std::uint32_t state = 0;
    for (const char c : patterns[p]) {
      std::uint32_t& edge = trie[state * 256 + static_cast<unsigned char>(c)];
      if (edge == 0) {
        edge = static_cast<std::uint32_t>(m.pattern_of_.size());
        m.pattern_of_.push_back(-1);
        trie.resize(trie.size() + 256, 0);
      }
      // Looked up again because the resize may have moved the table and left `edge` dangling.
      state = trie[state * 256 + static_cast<unsigned char>(c)];
    }
    m.pattern_of_[state] = static_cast<std::int32_t>(p);
  }

  const std::size_t states = m.pattern_of_.size();
  std::vector<std::uint32_t> fail(states, 0);
  m.output_.assign(states, -1);
  m.output_link_.assign(states, -1);
  m.next_ = trie;
  std::deque<std::uint32_t> queue;
  for (std::size_t b = 0; b < 256; ++b)
    if (trie[b] != 0) queue.push_back(trie[b]);
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t suffix = fail[state];
    // The suffix state is shallower, so breadth-first order has already completed its row and
    // output. For "he" and "she", the state of "she" outputs itself and links to that of "he", so
    // both are reported at one end.
    m.output_[state] = m.pattern_of_[state] >= 0 ? static_cast<std::int32_t>(state) : m.output_[suffix];
    if (m.pattern_of_[state] >= 0) m.output_link_[state] = m.output_[suffix];
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t child = trie[state * 256 + b];
      if (child != 0) {
        fail[child] = m.next_[suffix * 256 + b];
        queue.push_back(child);
      } else {
        m.next_[state * 256 + b] = m.next_[suffix * 256 + b];
      }
    }
  }
  return m;
}

}  // namespace velmora::knowledge
