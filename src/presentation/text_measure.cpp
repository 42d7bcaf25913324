/*
 * Estimates text widths without a font and uses them to break text into lines and paragraphs into
 * pages. Text is decoded to code points, split at line feeds and, for break_lines, grouped into
 * clusters that stay whole when a line is broken. wrap_text_simple is a separate, coarser path
 * with its own width factors, and it breaks between any two code points. paginate_paragraphs works
 * on lines that are already wrapped and measures nothing itself. No state is kept between calls.
 */
#include "presentation/text_measure.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::presentation {
namespace {

// Characters a line should not start with.
constexpr std::u32string_view kNoBreakBefore = U"，。；：！？、）》】〕”’％%!?;:,.)]";

bool no_break_before(char32_t c) { return kNoBreakBefore.find(c) != std::u32string_view::npos; }

// A line may break on either side of these characters without a space. Hangul syllables lie
// outside the ranges, so Korean text breaks at whitespace like Latin text.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool is_wide_ascii(char32_t c) { return c == '#' || c == '%' || c == '&' || c == '@' || c == 'M' || c == 'W'; }

struct Range {
  char32_t from;
  char32_t to;
};

// Both ends of a range are inclusive. The zero width joiner 0x200D is listed too, so it attaches
// to the character before it, and grapheme_clusters then attaches the character after it.
constexpr Range kExtenders[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3},
    {0x0816, 0x082D}, {0x08D3, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},
    {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A4D},
    {0x0A70, 0x0A71}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B4D},
    {0x0B55, 0x0B57}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04}, {0x0C3C, 0x0C56},
    {0x0C81, 0x0C83}, {0x0CBC, 0x0CD6}, {0x0D00, 0x0D03}, {0x0D3B, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D81, 0x0D83},
    {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECE}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37},
    {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x102B, 0x103E},
    {0x1056, 0x1059}, {0x135D, 0x135F}, {0x1712, 0x1715}, {0x1732, 0x1734}, {0x17B4, 0x17D3}, {0x180B, 0x180D},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200D}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF},
};

// In thousandths of the font size: a plain letter at 20 pt is 780 * 20 / 1000 = 15.6 points wide.
// Spaces count as much as letters, and a combining mark adds a full 1200, so clusters with marks
// measure wide.
std::int64_t measured_advance(char32_t c) {
  if (c == U'\t') return 4000;
  if (c > 0x7F) return 1200;
  if (is_wide_ascii(c)) return 1050;
  return 780;
}

std::int64_t measured_width(std::u32string_view text, int size) {
  std::int64_t total = 0;
  for (char32_t c : text) total += char_width(c, size);
  return total;
}

// Multiples of the font size for wrap_text_simple. They differ from measured_advance, above all
// for spaces (0.34 against 0.78), so the two wrappers can break the same text at different places.
double simple_factor(char32_t c) {
  if (c == U'\t') return 2.2;
  if (c > 0x7F) return 1.12;
  if ((c >= 0x0A && c <= 0x0D) || c == U' ') return 0.34;
  if (is_wide_ascii(c)) return 0.88;
  return 0.58;
}

// Yields at least one paragraph, so empty text still becomes one empty line in both wrappers.
std::vector<std::u32string> split_paragraphs(std::string_view text) {
  const std::u32string points = to_code_points(normalize_line_endings(text));
  std::vector<std::u32string> paragraphs(1);
  for (char32_t c : points) {
    if (c == U'\n')
      paragraphs.emplace_back();
    else
      paragraphs.back().push_back(c);
  }
  return paragraphs;
}

// A space stays at the end of the line it closes, since the break comes after it. The test for
// 0x200D keeps a joined CJK character in its cluster.
bool break_allowed(char32_t before, char32_t after) {
  const bool opportunity =
      core::is_unicode_whitespace(before) || is_cjk(before) || (is_cjk(after) && before != 0x200D);
  return opportunity && !is_cluster_extender(after) && !no_break_before(after);
}

// The greedy measured breaker for one paragraph.
void break_paragraph(const std::u32string& paragraph, std::int64_t usable, int size, std::vector<std::string>& out) {
  const auto clusters = grapheme_clusters(paragraph);
  std::u32string line;
  std::int64_t line_w = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const auto& cluster = clusters[i];
    const std::int64_t w = measured_width(cluster, size);
    // Reserves room for a following mark such as a full stop, so that it does not have to start
    // the next line. Only one cluster is looked at.
    const bool next_sticks = i + 1 < clusters.size() && no_break_before(clusters[i + 1].front());
    const std::int64_t lookahead = next_sticks ? measured_width(clusters[i + 1], size) : 0;
    const auto fits = [&] { return line_w + w + lookahead <= usable; };
    if (fits()) {
      line += cluster;
      line_w += w;
      continue;
    }
    if (!line.empty()) {
      std::size_t at = 0;
      // Searches backwards for the last permitted break, starting with the one just before the new
      // cluster. If four equal characters fit, "ab cd" overflows at "d": the break after the space
      // emits "ab ", and "c" stays to be joined by "d".
      for (std::size_t p = line.size(); p >= 1; --p) {
        const char32_t after = p == line.size() ? cluster.front() : line[p];
        if (break_allowed(line[p - 1], after)) {
          at = p;
          break;
        }
      }
      // No permitted break, as in a long word, so the line is cut right before the new cluster.
      if (at == 0) at = line.size();
      out.push_back(to_utf8(std::u32string_view(line).substr(0, at)));
      line.erase(0, at);
      line_w = measured_width(line, size);
      // The remainder and the new cluster may still be too wide together, in which case the
      // remainder becomes a line of its own.
      if (!line.empty() && !fits()) {
        out.push_back(to_utf8(line));
        line.clear();
        line_w = 0;
      }
    }
    // Also reached with an empty line when the cluster alone is too wide. It is placed anyway, so
    // callers must check widths if they cannot accept an overlong line.
    line += cluster;
    line_w += w;
  }
  // Runs for an empty paragraph too, which keeps blank lines in the output.
  out.push_back(to_utf8(line));
}

}  // namespace

std::u32string to_code_points(std::string_view utf8) {
  const std::string valid = core::utf8_lossy(utf8);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c = 0;
    i += core::decode_scalar_lossy(valid, i, c);
    out.push_back(c);
  }
  return out;
}

std::u32string without_whitespace(std::string_view text) {
  std::u32string out;
  for (char32_t c : to_code_points(text))
    if (!core::is_unicode_whitespace(c)) out.push_back(c);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) core::append_utf8(out, c);
  return out;
}

bool is_cluster_extender(char32_t c) {
  return std::ranges::any_of(kExtenders, [c](const Range& r) { return c >= r.from && c <= r.to; });
}

std::vector<std::u32string> grapheme_clusters(std::u32string_view text) {
  std::vector<std::u32string> clusters;
  std::size_t regional_run = 0;  // consecutive regional indicators before the current character
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // The check on i keeps clusters.back() valid, so an extender at the start of the text forms
    // its own cluster. Regional indicators pair up by the parity of the run before them: four in a
    // row give two clusters of two.
    const bool joins = i > 0 && (is_cluster_extender(c) || text[i - 1] == 0x200D ||
                                 (is_regional_indicator(c) && regional_run % 2 == 1));
    if (joins)
      clusters.back().push_back(c);
    else
      clusters.emplace_back(1, c);
    regional_run = is_regional_indicator(c) ? regional_run + 1 : 0;
  }
  return clusters;
}

std::vector<std::string> grapheme_clusters(std::string_view text) {
  std::vector<std::string> out;
  // The clusters own their characters, so the temporary decoded string is no longer needed once
  // the loop body runs.
  for (const auto& cluster : grapheme_clusters(std::u32string_view(to_code_points(text)))) out.push_back(to_utf8(cluster));
  return out;
}

// "\r\n" and a lone "\r" each become one "\n". Working on bytes is enough, because neither value
// occurs inside a multi-byte UTF-8 character.
std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::int64_t char_width(char32_t c, int size) {
  const std::int64_t product = measured_advance(c) * size * kEmuPerPoint;
  // Rounds up to a whole EMU for each character, so a sum of widths never falls below the exact
  // estimate.
  return (product + 999) / 1000;
}

std::int64_t line_width(std::string_view line, int size) { return measured_width(to_code_points(line), size); }

// If box_width is 101600 or less, nothing fits and every cluster gets its own line.
std::vector<std::string> break_lines(std::string_view text, std::int64_t box_width, int size) {
  std::vector<std::string> lines;
  for (const auto& paragraph : split_paragraphs(text)) break_paragraph(paragraph, box_width - 101600, size, lines);
  return lines;
}

std::vector<std::string> wrap_text_simple(std::string_view text, double box_width, double size) {
  const double usable = std::max(box_width - 114300.0, 1.0);
  const double unit = size * static_cast<double>(kEmuPerPoint);
  std::vector<std::string> lines;
  for (const auto& paragraph : split_paragraphs(text)) {
    std::u32string line;
    double used = 0;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      const double w = simple_factor(paragraph[i]) * unit;
      const double lookahead =
          i + 1 < paragraph.size() && no_break_before(paragraph[i + 1]) ? simple_factor(paragraph[i + 1]) * unit : 0;
      // The check for an empty line places at least one character per line, so even a tiny box
      // makes progress.
      if (used + w + lookahead > usable && !line.empty()) {
        lines.push_back(to_utf8(line));
        line.clear();
        used = 0;
      }
      line.push_back(paragraph[i]);
      used += w;
    }
    lines.push_back(to_utf8(line));
  }
  return lines;
}

core::Result<std::vector<std::vector<TextParagraph>>> paginate_paragraphs(std::vector<TextParagraph> paragraphs,
                                                                          std::int64_t first_height,
                                                                          std::int64_t later_height,
                                                                          int first_line_height,
                                                                          int later_line_height, int spacing) {
  std::vector<std::vector<TextParagraph>> pages;
  // Empty input still yields one page, though without paragraphs.
  if (paragraphs.empty()) {
    pages.emplace_back();
    return pages;
  }
  std::deque<TextParagraph> queue(std::make_move_iterator(paragraphs.begin()),
                                  std::make_move_iterator(paragraphs.end()));
  while (!queue.empty()) {
    const bool first = pages.empty();
    // Division drops any fraction of a point, so a page is never counted taller than it is.
    const std::int64_t capacity = (first ? first_height : later_height) / kEmuPerPoint;
    const std::int64_t line_height = first ? first_line_height : later_line_height;
    if (line_height <= 0) return core::fail(std::string(kBodyLineTooTall));
    std::int64_t used = 0;
    std::vector<TextParagraph> page;
    while (!queue.empty()) {
      TextParagraph paragraph = std::move(queue.front());
      queue.pop_front();
      // Spacing is charged before every paragraph, including the first on a page and a continued
      // one. With capacity 100, spacing 4 and line height 24, room is 96 / 24 = 4, so a paragraph
      // of 6 lines splits into 4 and 2.
      used += spacing;
      const std::int64_t room = (capacity - used) / line_height;
      if (room <= 0) {
        queue.push_front(std::move(paragraph));
        break;
      }
      const auto count = static_cast<std::int64_t>(paragraph.lines.size());
      if (room < count) {
        // The tail must be copied before the resize below discards it. It keeps the indent but
        // drops the bullet, so a continued item does not look like a new one.
        TextParagraph rest{.lines = {paragraph.lines.begin() + room, paragraph.lines.end()},
                           .bullet = false,
                           .indent = paragraph.indent,
                           .bold = paragraph.bold};
        paragraph.lines.resize(static_cast<std::size_t>(room));
        page.push_back(std::move(paragraph));
        queue.push_front(std::move(rest));
        used += room * line_height;
      } else {
        page.push_back(std::move(paragraph));
        used += count * line_height;
      }
    }
    // Not even one line fitted on this page. Without this exit the same paragraph would return to
    // the queue forever.
    if (page.empty() && !queue.empty()) return core::fail(std::string(kBodyLineTooTall));
    // Tested before the page is added, so exactly kMaxOutputSlides pages are allowed and the next
    // one fails.
    if (pages.size() == kMaxOutputSlides)
      return core::fail("Content needs more than " + std::to_string(kMaxOutputSlides) + " output slides; shorten it");
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace velmora::presentation
