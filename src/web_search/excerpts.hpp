#pragma once
// Evidence excerpts: a page's text blocks become scored candidate pieces, and
// at most five of them, within a character budget, become the hit's content.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_search/search_types.hpp"

namespace velmora::web_search {

inline constexpr std::size_t kExcerptPoolCapacity = 4096;
inline constexpr std::size_t kMaxExcerptChars = 530;
inline constexpr std::size_t kExcerptBudget = 1360;
inline constexpr std::size_t kMaxExcerpts = 5;

class ExcerptPool {
 public:
  explicit ExcerptPool(const QueryProfile& profile) : profile_(&profile) {}

  // One piece under `heading`; a priority piece (a table row) skips the
  // letter minimum and scores a little higher.
  void add_candidate(std::string_view heading, std::string_view text, bool priority);
  // One piece per sentence of the block.
  void add_block_sentences(std::string_view heading, std::string_view block);
  // The chosen pieces joined with line feeds, or nothing.
  std::optional<std::string> select();

  std::size_t size() const { return candidates_.size(); }

 private:
  struct Candidate {
    std::string text;
    std::size_t chars;
    std::size_t score;
  };
  const QueryProfile* profile_;
  std::vector<Candidate> candidates_;
};

WebSearchHit mark_no_relevant_excerpt(WebSearchHit hit);

// Whether some text from `start` on names a number or a code rather than a
// word or a year.
bool has_specific_term(const std::vector<std::string>& texts, std::size_t start);

// True for a Content-Disposition that marks a download.
bool is_attachment_disposition(const std::optional<std::string>& value);

// Profile terms plus years found in `a` exceed those in `b`.
bool relevance_before(const QueryProfile& profile, std::string_view a, std::string_view b);

// A year after removing trailing "年": an optional "+" and 1800..2199.
bool is_year_value(std::string_view text);

}  // namespace velmora::web_search
