#pragma once
// The text side of the knowledge search: character classes, folding, the
// weighted term table of a query and the score of a text against it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "knowledge/multi_pattern_matcher.hpp"

namespace velmora::knowledge {

// U+3400-U+4DBF, U+4E00-U+9FFF, U+F900-U+FAFF, U+20000-U+323AF.
bool is_search_ideograph(char32_t c);
// ASCII letters and digits, Alphabetic, or a numeric category (Nd, Nl, No).
bool is_search_alphanumeric(char32_t c);
// Alphanumeric and not an ideograph.
bool is_search_word_char(char32_t c);

// Ideographic space to space, full-width ASCII forms to ASCII, then the
// lower-case mapping of each character (one may become several).
std::string fold_search_text(std::string_view text);
// The same into `out` (cleared first), so a scan reuses one buffer.
void fold_search_text_into(std::string_view text, std::string& out);

struct SearchTerm {
  std::string text;
  std::uint64_t weight = 0;
  bool word_bounded = false;
};

class SearchTermTable {
 public:
  // Skips an empty text and the stop words; a text already present keeps
  // the larger weight.
  void add(std::string_view text, std::uint64_t weight);
  // Adds without the stop-word test (the whole-query phrase).
  void add_unfiltered(std::string_view text, std::uint64_t weight);
  bool empty() const { return terms_.empty(); }
  const std::vector<SearchTerm>& terms() const { return terms_; }

 private:
  std::vector<SearchTerm> terms_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The terms of a trimmed, folded query: word and ideograph tokens, the
// two-ideograph pieces of long ideograph runs and, for two words or more,
// the whole query as a phrase of weight 60 (only beside other terms).
SearchTermTable search_terms_of(std::string_view folded_query);

// The table as one matcher; scores folded texts.
class SearchScorer {
 public:
  static core::Result<SearchScorer> build(const SearchTermTable& table);
  // The sum of the weights of the distinct terms found in `folded`; a
  // word-bounded term counts only between non-word characters.
  std::uint64_t score(std::string_view folded) const;

 private:
  SearchScorer(std::vector<SearchTerm> terms, MultiPatternMatcher matcher);
  std::vector<SearchTerm> terms_;
  MultiPatternMatcher matcher_;
  mutable std::vector<std::uint32_t> counted_in_;  // stamp of the text a term last counted in
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace velmora::knowledge
