/*
 * Cuts page text into short pieces, scores them against the query's terms and years, and picks a
 * few that fit a character budget. Blocks are split into sentences, which pass through the same
 * filter and scoring as single candidates, and selection then takes pieces greedily from the pool.
 * The pool keeps a pointer to the query profile, so the profile must outlive it. The remaining
 * functions are independent tests on years, terms, headers and relevance.
 */
#include "web_search/excerpts.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "web_search/query_profile.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

constexpr std::string_view kHeadingSeparator = " — ";
// The ASCII full stop is not in this set. It is handled by split_after_full_stops, which needs a
// space after it, so "3.14" stays whole.
constexpr char32_t kSentenceEnds[] = {U'!', U';', U'?', U'！', U'；', U'？', U'。'};

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::string current;
  for (char32_t c : web::scalars_of(text)) {
    web::append_utf8(current, c);
    if (std::find(std::begin(kSentenceEnds), std::end(kSentenceEnds), c) != std::end(kSentenceEnds)) {
      sentences.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) sentences.push_back(std::move(current));
  return sentences;
}

// Each piece keeps its full stop and the space opens the next one: "A. B" gives "A." and " B".
// Callers therefore trim the pieces.
std::vector<std::string> split_after_full_stops(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(". ", start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, at + 1 - start));
    start = at + 1;
  }
  return pieces;
}

}  // namespace

void ExcerptPool::add_candidate(std::string_view heading, std::string_view text, bool priority) {
  // Once the pool is full, later pieces are dropped whatever they would score.
  if (candidates_.size() >= kExcerptPoolCapacity) return;
  if (!priority) {
    auto letters = web::count_letters(text);
    // Under 3 letters is refused, and 3 to 11 letters pass only with a digit: "Read more" is
    // dropped, "Rev 5" stays.
    if (letters < 3 || (letters < 12 && !web::has_ascii_digit(text))) return;
  }
  std::string candidate = heading.empty() ? std::string(text)
                                          : std::string(heading) + std::string(kHeadingSeparator) + std::string(text);
  auto chars = core::count_scalars(candidate);
  // The limit covers heading, separator and text together. A longer piece is dropped, not
  // shortened.
  if (chars > kMaxExcerptChars) return;
  auto lower_text = web::unicode_lower(text);
  auto lower_heading = web::unicode_lower(heading);
  // Two terms and one year in the text, one term in the heading and a digit give 24 + 6 + 4 + 1 =
  // 35.
  std::size_t score = 12 * count_contained(profile_->terms, lower_text) +
                      4 * count_contained(profile_->terms, lower_heading) +
                      6 * count_contained(profile_->years, lower_text) +
                      3 * count_contained(profile_->years, lower_heading) + (web::has_ascii_digit(text) ? 1 : 0) +
                      (priority ? 2 : 0);
  candidates_.push_back({std::move(candidate), chars, score});
}

void ExcerptPool::add_block_sentences(std::string_view heading, std::string_view block) {
  auto text = web::collapse_whitespace(block);
  auto heading_chars = core::count_scalars(heading);
  // 527 is kMaxExcerptChars less the three characters of the separator, so a heading of 27 leaves
  // 500. The comparison comes first because the unsigned subtraction would wrap for a longer
  // heading.
  std::size_t allowance = heading_chars > 527 ? 0 : 527 - heading_chars;
  for (const auto& sentence : split_sentences(text)) {
    if (core::count_scalars(sentence) <= allowance) {
      add_candidate(heading, core::trim_unicode(sentence), false);
      continue;
    }
    // Only sentences over the allowance are cut at full stops. A piece that is still too long is
    // refused by add_candidate.
    for (const auto& piece : split_after_full_stops(sentence)) add_candidate(heading, core::trim_unicode(piece), false);
  }
}

// Greedy choice, repeated until the count, the budget or the candidates run out. Picked pieces
// leave the pool, so a second call would choose from the rest.
std::optional<std::string> ExcerptPool::select() {
  std::vector<std::string> uncovered = profile_->years;
  std::vector<std::string> chosen;
  std::size_t cost = 0;
  while (chosen.size() < kMaxExcerpts) {
    std::optional<std::size_t> best;
    std::size_t best_value = 0;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      const auto& c = candidates_[i];
      // The 1 pays for the line feed. After two pieces of 530 the cost is 1062, which leaves room
      // for one of at most 297.
      if (c.chars + cost + 1 > kExcerptBudget) continue;
      if (std::find(chosen.begin(), chosen.end(), c.text) != chosen.end()) continue;
      // A year that no chosen piece mentions yet is worth 8 more, which draws in pieces about
      // different years.
      std::size_t value = c.score + 8 * count_contained(uncovered, c.text);
      // The strict comparison keeps the earlier candidate on a tie, and erasing in place below
      // preserves that order.
      if (!best || value > best_value) {
        best = i;
        best_value = value;
      }
    }
    if (!best) break;
    auto picked = std::move(candidates_[*best]);
    candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(*best));
    cost += picked.chars + 1;
    std::erase_if(uncovered, [&](const std::string& y) { return picked.text.find(y) != std::string::npos; });
    chosen.push_back(std::move(picked.text));
  }
  if (chosen.empty()) return std::nullopt;
  std::string out;
  // Pieces appear in the order they were picked, not in page order.
  for (const auto& text : chosen) out += (out.empty() ? "" : "\n") + text;
  return out;
}

WebSearchHit mark_no_relevant_excerpt(WebSearchHit hit) {
  hit.read = false;
  hit.content.reset();
  hit.read_note = "no_relevant_excerpt";
  return hit;
}

bool is_year_value(std::string_view text) {
  while (text.ends_with("年")) text.remove_suffix(std::string_view("年").size());
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most five digits reach std::stoi, so it cannot overflow.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int value = std::stoi(std::string(text));
  return value >= 1800 && value <= 2199;
}

// "driver" is skipped as a word and "2024" as a year, but "4090" lies outside the year range and
// "x570" holds a digit, so either gives true.
bool has_specific_term(const std::vector<std::string>& texts, std::size_t start) {
  for (std::size_t i = start; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    auto lower = web::unicode_lower(texts[i]);
    if (web::has_letter(lower) && !web::has_ascii_digit(lower)) continue;
    if (is_year_value(lower)) continue;
    return true;
  }
  return false;
}

// One byte outside tab and printable ASCII makes the whole value count as no attachment. The
// prefix is compared without regard to case.
bool is_attachment_disposition(const std::optional<std::string>& value) {
  if (!value || value->empty()) return false;
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return value->size() >= 10 && core::ascii_lower(*value).starts_with("attachment");
}

bool relevance_before(const QueryProfile& profile, std::string_view a, std::string_view b) {
  auto relevance = [&](std::string_view text) {
    return count_contained(profile.terms, web::unicode_lower(text)) + count_contained(profile.years, text);
  };
  // Strictly greater, so equal texts come before each other in neither direction, as a sort
  // comparator requires.
  return relevance(a) > relevance(b);
}

}  // namespace velmora::web_search
