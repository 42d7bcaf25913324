#pragma once
// The text side of the knowledge search: character classes, folding, the
// weighted term table of a query and the score of a text against it.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// A whole text folded once, and where its byte offsets part from the
// original's: after each character whose folded form has another length,
// the pair (folded offset, original offset) just past it, in order. Line
// feeds and white space fold to themselves, so lines and their trimmed
// bounds are the same in both.
struct FoldedText {
  // The folded text is the first `size` bytes of `buffer`, whose storage is
  // kept from text to text (so folding file after file touches fresh memory
  // only for a larger file).
  std::string buffer;
  std::size_t size = 0;
  std::vector<std::pair<std::size_t, std::size_t>> shifts;
  std::string_view text() const { return {buffer.data(), size}; }
  // The folded offset of an offset of the original that falls on a
  // character bound.
  std::size_t folded_of(std::size_t original_offset) const;
};

// Room for the folded form of any text of `bytes`: a character's folded form
// is at most half as long again, plus room for a 32-byte store past the end.
constexpr std::size_t folded_bytes_bound(std::size_t bytes) { return bytes + bytes / 2 + 64; }

// Folds `text` as fold_search_text does and checks in the same pass that it
// is valid UTF-8; false (and `out` unspecified) when it is not.
bool fold_whole_text(std::string_view text, FoldedText& out);

// Maps offsets of a FoldedText that fall on character bounds back to the
// original text; the offsets asked for must not decrease.
class FoldedOffsets {
 public:
  explicit FoldedOffsets(const FoldedText& folded) : shifts_(folded.shifts) {}
  std::size_t original_of(std::size_t folded_offset) {
    while (next_ < shifts_.size() && shifts_[next_].first <= folded_offset) ++next_;
    if (next_ == 0) return folded_offset;
    const auto& [folded_at, original_at] = shifts_[next_ - 1];
    return folded_offset - folded_at + original_at;
  }

 private:
  const std::vector<std::pair<std::size_t, std::size_t>>& shifts_;
  std::size_t next_ = 0;
};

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

// One occurrence of a term in a folded text, and whether the term's word
// bounds hold on each side there (always, for a term that has none). A piece
// of the text cut just before or after an occurrence is a bound of its own,
// so the occurrence may count in the piece though not in the whole text.
struct TermHit {
  std::size_t start = 0;
  std::size_t term = 0;
  bool bounded_before = true;
  bool bounded_after = true;
  friend auto operator<=>(const TermHit&, const TermHit&) = default;
};

// The table as one matcher; scores folded texts.
class SearchScorer {
 public:
  static core::Result<SearchScorer> build(const SearchTermTable& table);
  // The sum of the weights of the distinct terms found in `folded`; a
  // word-bounded term counts only between non-word characters.
  std::uint64_t score(std::string_view folded) const;

  // Every occurrence of every term in `folded`, by start, with its bounds,
  // into `hits` (cleared first). `starts` is scratch. Both are the caller's
  // so that their storage is kept from text to text: a large text has many
  // hits, and vectors grown afresh for each would fault in new pages every
  // time.
  void find_all(std::string_view folded, std::vector<TermHit>& hits, std::vector<std::size_t>& starts) const;
  // What score(folded.substr(from, to - from)) gives, from the hits of
  // find_all(folded, …) that start at or after `from` (a suffix of its answer):
  // a hit counts when it lies wholly inside and each of its bounds holds or
  // is the piece's own edge. Looks at no hit past the first starting at `to`.
  std::uint64_t score_range(std::span<const TermHit> hits, std::size_t from, std::size_t to) const;

 private:
  bool bounded_before(std::string_view folded, const SearchTerm& term, std::size_t start) const;
  bool bounded_after(std::string_view folded, const SearchTerm& term, std::size_t start) const;
  TermHit hit_at(std::string_view folded, std::size_t term, std::size_t start) const;
  std::uint32_t next_stamp() const;

  // Up to this many terms each is looked for on its own, a vectorised search
  // apiece; more (a long query's ideograph pairs) take one pass of the
  // automaton for all of them, which is only built then: its tables cost
  // more than a search of a small file.
  static constexpr std::size_t kMostSeparateSearches = 8;

  SearchScorer(std::vector<SearchTerm> terms, std::optional<MultiPatternMatcher> matcher);
  std::vector<SearchTerm> terms_;
  std::optional<MultiPatternMatcher> matcher_;
  mutable std::vector<std::uint32_t> counted_in_;  // stamp of the text a term last counted in
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace velmora::knowledge
