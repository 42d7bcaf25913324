/*
 * Folds text to one lower-case form, breaks a folded query into weighted terms and scores folded
 * texts by which of those terms they contain. Query and text must go through the same folding,
 * because terms are matched byte for byte. A scorer is built from one term table; it then scores a
 * whole text directly, or collects the hits once and scores many pieces of the text from them.
 * Scoring marks counted terms with a stamp kept in the scorer and written even by const methods,
 * so scoring calls on one scorer must not overlap across threads.
 */
#include "knowledge/search_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"
#include "core/utf8_units.hpp"
#include "knowledge/text_scan.hpp"

namespace velmora::knowledge {

namespace {

// Compared whole with folded terms, so an entry must itself be in folded form. The Chinese entries
// are two ideographs long and so also drop pairs cut from a longer run: 如何配置 keeps the pairs 何配
// and 配置 but not 如何.
constexpr std::array<std::string_view, 33> kStopWords = {
    "a",    "an",   "in",    "is",    "of",     "on",     "or",        "to",   "and",  "for",  "the",
    "from", "this", "what",  "with",  "show",   "find",   "about",     "where", "please", "search", "summarize",
    "如何", "什么", "一下",  "请问",  "帮我",   "根据",   "文件",      "内容", "查找", "总结", "概述"};

// Above the largest weight of a single token, which is 19 for a word and 38 for an ideograph run.
constexpr std::uint64_t kPhraseWeight = 60;

// The scalar at text[i] of valid UTF-8, and its length.
char32_t scalar_at(std::string_view text, std::size_t i, std::size_t& length) {
  char32_t c = 0;
  length = core::decode_scalar_lossy(text, i, c);
  return c;
}

// The scalar that ends just before text[end].
char32_t scalar_before(std::string_view text, std::size_t end) {
  // `end` must be above 0 or this wraps; callers first rule out an empty text or a start of 0. The
  // loop then steps back over continuation bytes to the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t length = 0;
  return scalar_at(text, start, length);
}

// Gives a term its word bounds, which apply only when both ends are word characters. An ideograph
// term has none, so it is also found inside a longer run.
bool starts_and_ends_with_word_char(std::string_view text) {
  if (text.empty()) return false;
  std::size_t length = 0;
  return is_search_word_char(scalar_at(text, 0, length)) && is_search_word_char(scalar_before(text, text.size()));
}

enum class TokenKind { None, Word, Ideograph };

// `chars` counts scalars, not bytes. A word of 3 weighs 3 + 7 = 10, levelling off at 19 from 12
// characters. An ideograph run of 4 weighs 4 + 18 = 22 and adds its three overlapping pairs at 3
// each, so a text holding only part of the run can still score.
void add_token(SearchTermTable& table, std::string_view token, TokenKind kind, std::size_t chars) {
  if (kind == TokenKind::Word) {
    table.add(token, std::min<std::size_t>(chars, 12) + 7);
    return;
  }
  if (chars <= 2) {
    table.add(token, 9);
    return;
  }
  table.add(token, std::min<std::size_t>(chars, 20) + 18);
  // Each ideograph here is three or four bytes: walk pairs by scalar.
  std::size_t first = 0;
  std::size_t first_length = 0;
  scalar_at(token, first, first_length);
  // The second ideograph of one pair is the first of the next, so a run of n gives n - 1 pairs.
  while (first + first_length < token.size()) {
    const std::size_t second = first + first_length;
    std::size_t second_length = 0;
    scalar_at(token, second, second_length);
    table.add(token.substr(first, first_length + second_length), 3);
    first = second;
    first_length = second_length;
  }
}

}  // namespace

bool is_search_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x323AF);
}

bool is_search_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto cp = static_cast<UChar32>(c);
  // Ideographs are Alphabetic too, so a caller that must tell them apart also tests
  // is_search_ideograph. The numeric categories below let in characters such as ½ that are not
  // Alphabetic.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Kana pass this test, so a run of kana becomes a word token with word bounds.
bool is_search_word_char(char32_t c) { return is_search_alphanumeric(c) && !is_search_ideograph(c); }

std::string fold_search_text(std::string_view text) {
  std::string out;
  fold_search_text_into(text, out);
  return out;
}

void fold_search_text_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += core::ascii_lower(static_cast<char>(byte));
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = scalar_at(text, i, length);
    i += length;
    if (c == 0x3000) c = 0x20;
    // Full-width Ａ, U+FF21, becomes U+0041 here and 'a' by the lower-casing below, shrinking from
    // three bytes to one.
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    // u_tolower maps one character to one, so it cannot give this two-character form.
    if (c == 0x130) {
      // The one unconditional lower-case mapping to more than one character.
      out += "i\xCC\x87";
      continue;
    }
    core::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
}

namespace {

// A scalar from U+3001 to U+9FFF: punctuation, kana and ideographs, which
// fold to themselves. Its three bytes are valid when both trail bytes are
// continuation bytes.
bool is_unfolded_three_bytes(const unsigned char* p) {
  // Lead bytes E3 to E9 put no further limit on the second byte, unlike E0 and ED, so testing the
  // trail bytes is enough. E3 80 80 is U+3000, which must take the slow path to become a space.
  return p[0] >= 0xE3 && p[0] <= 0xE9 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
         !(p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80);
}

// Room past the folded bytes for a 32-byte store.
constexpr std::size_t kFoldSlack = 64;

}  // namespace

bool fold_whole_text(std::string_view text, FoldedText& out) {
  out.shifts.clear();
  out.size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  // Invariant: o + (size - i) + kFoldSlack <= out.buffer.size(). The fast
  // steps keep it (they write as many bytes as they read); only a character
  // folded to a longer form may need more room. resize() writes only the
  // part of the buffer never used before.
  if (out.buffer.size() < size + kFoldSlack) out.buffer.resize(size + kFoldSlack);
  std::size_t i = 0;
  std::size_t o = 0;
  std::string scratch;
  while (i < size) {
    if (in[i] < 0x80) {
      // The run is at least one byte long here, so the loop advances. The copy may store whole
      // 32-byte blocks; bytes past the run are overwritten by later steps or lie beyond out.size.
      const std::size_t run = copy_lowered_ascii_run(text.data() + i, size - i, out.buffer.data() + o);
      i += run;
      o += run;
      continue;
    }
    if (i + 3 <= size && is_unfolded_three_bytes(in + i)) {
      std::memcpy(out.buffer.data() + o, in + i, 3);
      i += 3;
      o += 3;
      continue;
    }
    const core::Utf8Unit unit = core::decode_utf8_at(text, i);
    if (!unit.valid) return false;
    scratch.clear();
    fold_search_text_into(text.substr(i, unit.length), scratch);
    i += unit.length;
    // `i` is already past the character, so this is what is written, its folded form, the unread
    // rest and the slack. İ grows from two bytes to three, for example. Growing straight to the
    // bound spares a resize at each such character.
    const std::size_t needed = o + scratch.size() + (size - i) + kFoldSlack;
    if (needed > out.buffer.size()) out.buffer.resize(std::max(needed, folded_bytes_bound(size)));
    std::memcpy(out.buffer.data() + o, scratch.data(), scratch.size());
    o += scratch.size();
    // Both offsets have already advanced, so the pair lies just past the character: a leading Ａ
    // records (1, 3).
    if (scratch.size() != unit.length) out.shifts.emplace_back(o, i);
  }
  out.size = o;
  return true;
}

std::size_t FoldedText::folded_of(std::size_t original_offset) const {
  // The last shift at or before the offset; the bytes since fold to themselves.
  const auto after = std::ranges::upper_bound(shifts, original_offset, {}, &std::pair<std::size_t, std::size_t>::second);
  if (after == shifts.begin()) return original_offset;
  // With the shift (1, 3), original offset 4 maps to 4 - 3 + 1 = 2.
  const auto& [folded_at, original_at] = *(after - 1);
  return original_offset - original_at + folded_at;
}

void SearchTermTable::add(std::string_view text, std::uint64_t weight) {
  if (std::ranges::find(kStopWords, text) != kStopWords.end()) return;
  add_unfiltered(text, weight);
}

void SearchTermTable::add_unfiltered(std::string_view text, std::uint64_t weight) {
  if (text.empty()) return;
  // The index holds positions in terms_, which stay right because terms are only appended. For the
  // query "知识 知识库", 知识 enters with 9 and comes again as a pair with 3; it keeps 9.
  auto [found, inserted] = index_.try_emplace(std::string(text), terms_.size());
  if (!inserted) {
    terms_[found->second].weight = std::max(terms_[found->second].weight, weight);
    return;
  }
  terms_.push_back({std::string(text), weight, starts_and_ends_with_word_char(text)});
}

// Cuts a token wherever the character kind changes, not only at white space. "pdf 知识库" gives pdf
// at 10, 知识库 at 21, the pairs 知识 and 识库 at 3 each, and the whole query at 60.
SearchTermTable search_terms_of(std::string_view folded_query) {
  SearchTermTable table;
  TokenKind kind = TokenKind::None;
  std::size_t token_start = 0;
  std::size_t token_chars = 0;
  // Counts runs between white space, not tokens: "pdf知识库" has two tokens but is one word, so it
  // adds no phrase.
  std::size_t words = 0;
  bool in_word = false;  // inside a run of non-white-space characters
  const auto end_token = [&](std::size_t at) {
    if (kind != TokenKind::None) add_token(table, folded_query.substr(token_start, at - token_start), kind, token_chars);
    kind = TokenKind::None;
    token_chars = 0;
  };
  for (std::size_t i = 0; i < folded_query.size();) {
    std::size_t length = 0;
    const char32_t c = scalar_at(folded_query, i, length);
    const bool space = core::is_unicode_whitespace(c);
    if (!space && !in_word) ++words;
    in_word = !space;
    TokenKind now = TokenKind::None;
    if (is_search_alphanumeric(c)) now = is_search_ideograph(c) ? TokenKind::Ideograph : TokenKind::Word;
    if (now != kind) {
      // Must run before `kind` and token_start change, since it cuts the old token from them.
      end_token(i);
      kind = now;
      token_start = i;
    }
    if (kind != TokenKind::None) ++token_chars;
    i += length;
  }
  // A token that reaches the end of the query meets no change of kind, so it is closed here.
  end_token(folded_query.size());
  // A query without a usable term stays empty: the phrase alone finds nothing.
  if (words >= 2 && !table.empty()) table.add_unfiltered(folded_query, kPhraseWeight);
  return table;
}

// counted_in_ takes its size from terms_, since the parameter has been moved from; terms_ must
// therefore stay declared before it.
SearchScorer::SearchScorer(std::vector<SearchTerm> terms, std::optional<MultiPatternMatcher> matcher)
    : terms_(std::move(terms)), matcher_(std::move(matcher)), counted_in_(terms_.size(), 0) {}

core::Result<SearchScorer> SearchScorer::build(const SearchTermTable& table) {
  if (table.terms().size() <= kMostSeparateSearches) return SearchScorer(table.terms(), std::nullopt);
  std::vector<std::string> patterns;
  patterns.reserve(table.terms().size());
  // Patterns keep the order of the terms, because the match callbacks use the pattern's number as
  // an index into terms_.
  for (const auto& term : table.terms()) patterns.push_back(term.text);
  auto matcher = MultiPatternMatcher::build(patterns);
  if (!matcher) return core::fail("无法处理该知识库查询");
  return SearchScorer(table.terms(), std::move(*matcher));
}

// A new stamp makes all earlier marks stale without clearing the array. 0 means never counted, so
// when the counter wraps the marks are cleared and it restarts at 1.
std::uint32_t SearchScorer::next_stamp() const {
  if (++stamp_ == 0) {
    std::ranges::fill(counted_in_, 0);
    stamp_ = 1;
  }
  return stamp_;
}

// For "cat" in "concat" the character before is 'n', so the bound fails. An ideograph is no word
// character, so "pdf" is bounded in 用pdf阅读.
bool SearchScorer::bounded_before(std::string_view folded, const SearchTerm& term, std::size_t start) const {
  return !term.word_bounded || start == 0 || !is_search_word_char(scalar_before(folded, start));
}

bool SearchScorer::bounded_after(std::string_view folded, const SearchTerm& term, std::size_t start) const {
  const std::size_t end = start + term.text.size();
  std::size_t length = 0;
  return !term.word_bounded || end >= folded.size() || !is_search_word_char(scalar_at(folded, end, length));
}

TermHit SearchScorer::hit_at(std::string_view folded, std::size_t term, std::size_t start) const {
  return {start, term, bounded_before(folded, terms_[term], start), bounded_after(folded, terms_[term], start)};
}

std::uint64_t SearchScorer::score(std::string_view folded) const {
  std::uint64_t total = 0;
  if (!matcher_) {
    for (const SearchTerm& term : terms_) {
      // Moves on by one byte, not by the term's length, as a rejected occurrence may overlap a
      // good one: "x x" in "ax x x" fails at 1 but counts at 3.
      for (std::size_t start = folded.find(term.text); start != std::string_view::npos;
           start = folded.find(term.text, start + 1)) {
        if (!bounded_before(folded, term, start) || !bounded_after(folded, term, start)) continue;
        total += term.weight;
        break;
      }
    }
    return total;
  }
  const std::uint32_t stamp = next_stamp();
  matcher_->for_each_match(folded, [&](std::size_t term, std::size_t end) {
    if (counted_in_[term] == stamp) return;
    const SearchTerm& found = terms_[term];
    const std::size_t start = end - found.text.size();
    if (!bounded_before(folded, found, start) || !bounded_after(folded, found, start)) return;
    // Marked only after the bounds hold, so a rejected occurrence does not use up the term.
    counted_in_[term] = stamp;
    total += found.weight;
  });
  return total;
}

void SearchScorer::find_all(std::string_view folded, std::vector<TermHit>& hits,
                            std::vector<std::size_t>& starts) const {
  hits.clear();
  if (!matcher_) {
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      starts.clear();
      find_occurrences(folded, terms_[t].text, starts);
      for (const std::size_t start : starts) hits.push_back(hit_at(folded, t, start));
    }
    // Hits arrive grouped by term; score_range needs them ordered by start, the first member
    // compared.
    std::ranges::sort(hits);
    return;
  }
  matcher_->for_each_match(folded, [&](std::size_t term, std::size_t end) {
    hits.push_back(hit_at(folded, term, end - terms_[term].text.size()));
  });
  std::ranges::sort(hits);
}

// For "concat" the hit of "cat" at 3 has no bound before it. The range 3 to 6 counts it, as the
// cut falls at its start; the range 0 to 6 does not.
std::uint64_t SearchScorer::score_range(std::span<const TermHit> hits, std::size_t from, std::size_t to) const {
  const std::uint32_t stamp = next_stamp();
  std::uint64_t total = 0;
  for (const TermHit& hit : hits) {
    if (hit.start >= to) break;
    const std::size_t end = hit.start + terms_[hit.term].text.size();
    // A hit running past `to` is skipped rather than ending the loop, since a later, shorter one
    // may still fit.
    if (hit.start < from || end > to || counted_in_[hit.term] == stamp) continue;
    if (!(hit.bounded_before || hit.start == from) || !(hit.bounded_after || end == to)) continue;
    counted_in_[hit.term] = stamp;
    total += terms_[hit.term].weight;
  }
  return total;
}

}  // namespace velmora::knowledge
