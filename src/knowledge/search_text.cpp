#include "knowledge/search_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::array<std::string_view, 33> kStopWords = {
    "a",    "an",   "in",    "is",    "of",     "on",     "or",        "to",   "and",  "for",  "the",
    "from", "this", "what",  "with",  "show",   "find",   "about",     "where", "please", "search", "summarize",
    "如何", "什么", "一下",  "请问",  "帮我",   "根据",   "文件",      "内容", "查找", "总结", "概述"};

constexpr std::uint64_t kPhraseWeight = 60;

// The scalar at text[i] of valid UTF-8, and its length.
char32_t scalar_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

// The scalar that ends just before text[end].
char32_t scalar_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t length = 0;
  return scalar_at(text, start, length);
}

bool starts_and_ends_with_word_char(std::string_view text) {
  if (text.empty()) return false;
  std::size_t length = 0;
  return is_search_word_char(scalar_at(text, 0, length)) && is_search_word_char(scalar_before(text, text.size()));
}

enum class TokenKind { None, Word, Ideograph };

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
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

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
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == 0x130) {
      // The one unconditional lower-case mapping to more than one character.
      out += "i\xCC\x87";
      continue;
    }
    core::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
}

void SearchTermTable::add(std::string_view text, std::uint64_t weight) {
  if (std::ranges::find(kStopWords, text) != kStopWords.end()) return;
  add_unfiltered(text, weight);
}

void SearchTermTable::add_unfiltered(std::string_view text, std::uint64_t weight) {
  if (text.empty()) return;
  auto [found, inserted] = index_.try_emplace(std::string(text), terms_.size());
  if (!inserted) {
    terms_[found->second].weight = std::max(terms_[found->second].weight, weight);
    return;
  }
  terms_.push_back({std::string(text), weight, starts_and_ends_with_word_char(text)});
}

SearchTermTable search_terms_of(std::string_view folded_query) {
  SearchTermTable table;
  TokenKind kind = TokenKind::None;
  std::size_t token_start = 0;
  std::size_t token_chars = 0;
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
      end_token(i);
      kind = now;
      token_start = i;
    }
    if (kind != TokenKind::None) ++token_chars;
    i += length;
  }
  end_token(folded_query.size());
  // A query without a usable term stays empty: the phrase alone finds nothing.
  if (words >= 2 && !table.empty()) table.add_unfiltered(folded_query, kPhraseWeight);
  return table;
}

SearchScorer::SearchScorer(std::vector<SearchTerm> terms, MultiPatternMatcher matcher)
    : terms_(std::move(terms)), matcher_(std::move(matcher)), counted_in_(terms_.size(), 0) {}

core::Result<SearchScorer> SearchScorer::build(const SearchTermTable& table) {
  std::vector<std::string> patterns;
  patterns.reserve(table.terms().size());
  for (const auto& term : table.terms()) patterns.push_back(term.text);
  auto matcher = MultiPatternMatcher::build(patterns);
  if (!matcher) return core::fail("无法处理该知识库查询");
  return SearchScorer(table.terms(), std::move(*matcher));
}

std::uint64_t SearchScorer::score(std::string_view folded) const {
  if (++stamp_ == 0) {
    std::ranges::fill(counted_in_, 0);
    stamp_ = 1;
  }
  std::uint64_t total = 0;
  matcher_.for_each_match(folded, [&](std::size_t term, std::size_t end) {
    if (counted_in_[term] == stamp_) return;
    const SearchTerm& found = terms_[term];
    if (found.word_bounded) {
      const std::size_t start = end - found.text.size();
      std::size_t length = 0;
      if (start > 0 && is_search_word_char(scalar_before(folded, start))) return;
      if (end < folded.size() && is_search_word_char(scalar_at(folded, end, length))) return;
    }
    counted_in_[term] = stamp_;
    total += found.weight;
  });
  return total;
}

}  // namespace velmora::knowledge
