/*
 * Turns dropped text into a ranked list of image addresses. The extraction unescapes the whole
 * text, then gathers candidates in five passes: markup attributes, srcset entries, script keys,
 * whole lines, and bare addresses wherever they stand. A candidate starts with a weight for the
 * place it was found; it is then normalised, scored by what its address looks like, dropped if too
 * weak, sorted and deduplicated. Searches run on an ASCII lower-cased copy with the same byte
 * offsets as the text, so values are cut from the text in their own case. The tables are constant
 * and nothing is kept between calls.
 */
#include "drop/web_images.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "storage/image_url_rules.hpp"

namespace velmora::drop {
namespace {

struct Weighted {
  std::string_view key;
  int weight;
};

// Names stay lower case because they are searched in lower-cased text. The weights favour
// attributes naming an original image over src, and src over thumbnails; href is so low that a
// link needs an image-like address to survive.
constexpr std::array kMarkupAttributes = {
    Weighted{"data-objurl", 120},      Weighted{"objurl", 120},          Weighted{"data-imgurl", 115},
    Weighted{"imgurl", 115},           Weighted{"data-image-url", 115},  Weighted{"imageurl", 115},
    Weighted{"data-original", 110},    Weighted{"data-original-src", 110}, Weighted{"data-hover-url", 105},
    Weighted{"hover-url", 105},        Weighted{"data-middle-url", 105}, Weighted{"middle-url", 105},
    Weighted{"data-lazy-src", 90},     Weighted{"data-src", 85},         Weighted{"src", 75},
    Weighted{"data-thumburl", 65},     Weighted{"thumburl", 65},         Weighted{"data-thumbnail", 65},
    Weighted{"thumbnail", 65},         Weighted{"href", 10}};
constexpr std::array<std::string_view, 2> kSrcsetAttributes = {"data-srcset", "srcset"};
constexpr int kSrcsetWeight = 80;
constexpr std::array kScriptKeys = {
    Weighted{"objurl", 120},    Weighted{"imgurl", 115},     Weighted{"imageurl", 115},   Weighted{"original", 110},
    Weighted{"originalurl", 110}, Weighted{"hoverurl", 105}, Weighted{"middleurl", 105}, Weighted{"replaceurl", 100},
    Weighted{"src", 75},        Weighted{"thumburl", 65},    Weighted{"thumbnail", 65}};
constexpr int kLineWeight = 30;
constexpr int kRawWeight = 0;
// Lower case as well, since they are searched in the lower-cased text. The last two catch
// addresses encoded more than once, such as https%253a%252f%252f.
constexpr std::array<std::string_view, 7> kRawMarkers = {"https://", "http://", "data:image/", "https%3a%2f%2f",
                                                        "http%3a%2f%2f", "https%25", "http%25"};
constexpr std::string_view kRawTerminators = "\t\n\f\r \"')<>\\}";
// Where an encoded address is cut after decoding; compared with lower-cased text, so entries stay
// lower case.
constexpr std::array<std::string_view, 10> kTrailingParameters = {"&os=", "&pd=", "&pi=",     "&pn=",   "&rn=",
                                                                  "&simid=", "&tn=", "&width=", "&word=", "&z="};
constexpr std::array<std::string_view, 12> kNestedKeys = {"src",      "objurl",    "imgurl",    "picurl",
                                                         "imageurl", "mediaurl",  "thumburl",  "hoverurl",
                                                         "thumbnail", "middleurl", "replaceurl", "originalurl"};
constexpr std::array<std::string_view, 4> kPlaceholderWords = {"blank", "transparent", "placeholder", "loading"};
constexpr std::string_view kTinyGifMarker = "R0lGODlhAQABA";
constexpr std::size_t kSmallestDataImage = 160;
// An https address from src with no other evidence gets 75 + 5 = 80 and stays; the same address
// found bare in the text gets 0 + 5 and goes.
constexpr int kSurvivingScore = 55;
constexpr int kMaxUnescapeRounds = 3;
constexpr int kMaxDecodeRounds = 3;

struct Replacement {
  std::string_view from;
  std::string_view to;
};
// The ampersand comes first so that a doubly escaped quote, &amp;quot;, becomes &quot; and then a
// plain quote within the same pass.
constexpr std::array kEntityPass = {Replacement{"&amp;", "&"},  Replacement{"&quot;", "\""}, Replacement{"&#34;", "\""},
                                    Replacement{"&#39;", "'"},  Replacement{"&apos;", "'"},  Replacement{"&lt;", "<"},
                                    Replacement{"&gt;", ">"}};
// Matching is case-sensitive, so escapes with a hex letter are listed in both cases.
constexpr std::array kScriptPass = {
    Replacement{"\\u003a", ":"}, Replacement{"\\u003A", ":"}, Replacement{"\\u002f", "/"}, Replacement{"\\u002F", "/"},
    Replacement{"\\u0026", "&"}, Replacement{"\\u003d", "="}, Replacement{"\\u003D", "="}, Replacement{"\\u003f", "?"},
    Replacement{"\\u003F", "?"}, Replacement{"\\u0025", "%"}, Replacement{"\\u0023", "#"}, Replacement{"\\/", "/"},
    Replacement{"\\\"", "\""},   Replacement{"\\'", "'"}};

// The address is as found until normalise replaces it; order numbers the finds across all passes
// and settles equal scores.
struct Candidate {
  std::string address;
  int weight = 0;
  std::uint64_t order = 0;
};

struct Ranked {
  std::string address;
  int score = 0;
  std::uint64_t order = 0;
};

bool is_markup_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '-' || c == '_';
}
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// One pass from left to right that does not look again at what it has just written, so a
// replacement may contain the searched text without looping. `from` must not be empty: the
// position would then never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  bool changed = false;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
    changed = true;
  }
  if (!changed) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Byte offset of the first Unicode white space at or after `from`, or the size.
std::size_t find_unicode_space(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t width = core::decode_scalar_lossy(text, i, c);
    if (core::is_unicode_whitespace(c)) return i;
    // Moves at least one byte, so a decode reporting zero width cannot stall the loop.
    i += std::max<std::size_t>(width, 1);
  }
  return text.size();
}

// Strips repeated and unmatched quotes from either end. The result is a view into the argument,
// which has to outlive it.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

// The words of a srcset value, one per entry; a comma separates entries only
// before an absolute or scheme-relative address.
std::vector<std::string> srcset_words(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ',') continue;
    const std::string_view after = core::trim_unicode_start(value.substr(i + 1));
    if (after.starts_with("http://") || after.starts_with("https://") || after.starts_with("data:") ||
        after.starts_with("//")) {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(value.substr(start));
  std::vector<std::string> words;
  for (auto piece : pieces) {
    piece = core::trim_unicode_start(piece);
    if (piece.empty()) continue;
    // Cuts off the width or density descriptor that follows the address.
    words.emplace_back(piece.substr(0, find_unicode_space(piece, 0)));
  }
  return words;
}

std::vector<std::string> line_candidates(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes the size, so empty text yields one empty line, skipped below; after the
  // last line, start is one past the size and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = core::trim_unicode(text.substr(start, end - start));
    start = end + 1;
    // In a URI list, lines starting with # are comments.
    if (line.empty() || line.starts_with('#')) continue;
    const bool http = line.starts_with("http://") || line.starts_with("https://");
    const bool encoded = line.size() >= 5 && core::starts_with_ignore_ascii_case(line, "http%");
    if (http || encoded || line.starts_with("data:image/")) lines.emplace_back(line);
  }
  return lines;
}

// `lower` must be the ASCII lower-cased `text`, because offsets found in one are used to cut the
// other.
std::vector<std::string> raw_addresses(std::string_view text, std::string_view lower) {
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (const auto marker : kRawMarkers) {
    std::size_t from = 0;
    while (from < lower.size()) {
      const std::size_t at = lower.find(marker, from);
      if (at == std::string_view::npos) break;
      const std::size_t end = std::min(lower.find_first_of(kRawTerminators, at), lower.size());
      found.emplace_back(at, text.substr(at, end - at));
      from = std::max(end, at + 1);
    }
  }
  // The finds are grouped by marker until here; sorting by offset restores text order, which later
  // decides ties.
  std::ranges::stable_sort(found, {}, &std::pair<std::size_t, std::string_view>::first);
  std::vector<std::string> addresses;
  for (const auto& [at, address] : found) {
    if (!core::trim_unicode(address).empty()) addresses.emplace_back(address);
  }
  return addresses;
}

// The image address nested in a result link's query, if one is an image link.
std::optional<std::string> nested_image_address(const core::Url& url) {
  if (!url.query) return std::nullopt;
  for (const auto& [name, value] : core::form_urldecode(*url.query)) {
    if (std::ranges::find(kNestedKeys, core::ascii_lower(name)) == kNestedKeys.end()) continue;
    // The form decoding has removed one level of encoding; this removes further ones from links
    // that were wrapped more than once. The first parameter in query order that holds an http
    // image link wins.
    const std::string decoded = percent_decode_repeatedly(value);
    const std::string_view nested = trim_quotes(core::trim_unicode(decoded));
    if (!nested.starts_with("http://") && !nested.starts_with("https://")) continue;
    if (is_image_link(nested)) return std::string(nested);
  }
  return std::nullopt;
}

// Brings a found value to the form that is scored and compared for duplicates. The steps depend on
// their order: escapes and quotes go before the prefix is tested, and decoding comes before the
// address is parsed for a nested one.
std::string normalise(std::string_view raw) {
  const std::string unescaped = unescape_html_and_json(raw);
  std::string_view view = trim_quotes(core::trim_unicode(unescaped));
  while (!view.empty() && std::string_view(")],;}\\").find(view.back()) != std::string_view::npos) {
    view.remove_suffix(1);
  }
  std::string address(view);
  const std::string lower = core::ascii_lower(address);
  if (lower.starts_with("http%") || lower.starts_with("https%")) {
    address = percent_decode_repeatedly(address);
    const std::string decoded_lower = core::ascii_lower(address);
    std::size_t cut = address.size();
    // A missing marker gives npos, which leaves the cut where it is; the earliest one present
    // wins.
    for (const auto marker : kTrailingParameters) cut = std::min(cut, decoded_lower.find(marker));
    address.resize(cut);
  }
  if (address.starts_with("//")) address.insert(0, "https:");
  if (auto url = core::parse_url(core::trim_unicode(address))) {
    if (auto nested = nested_image_address(*url)) address = std::move(*nested);
  }
  return address;
}

// Adds evidence from the address to the weight of its place. For example, an https link from href
// with an image extension has at least 10 + 100 + 5 = 115, while an https src with no other
// evidence but "loading" in it ends at 75 + 5 - 80 = 0 and is dropped.
int score_of(const Candidate& candidate) {
  const std::string lower = core::ascii_lower(candidate.address);
  if (lower.starts_with("data:image/")) {
    // The penalty outweighs even the highest table weight, 120 - 200 = -80. The marker is looked
    // up in the address as written, because base64 is case-sensitive and the lower-cased copy
    // could not match it.
    const bool tiny = lower.size() < kSmallestDataImage ||
                      candidate.address.find(kTinyGifMarker) != std::string::npos;
    return candidate.weight + (tiny ? -200 : 90);
  }
  int score = candidate.weight;
  if (storage::image_extension_in_url(lower)) score += 100;
  if (storage::matches_image_site_rules(lower)) score += 80;
  if (auto url = core::parse_url(core::trim_unicode(lower)); url && url->has_host()) {
    if (storage::is_baidu_cdn_thumbnail(url->host, url->path)) score += 200;
  }
  if (storage::looks_like_image_url(lower)) score += 60;
  if (lower.starts_with("https://")) score += 5;
  for (const auto word : kPlaceholderWords) {
    if (lower.find(word) != std::string::npos) {
      score -= 80;
      // One placeholder word is enough; several do not add up.
      break;
    }
  }
  return score;
}

}  // namespace

bool is_image_link(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty()) return false;
  return storage::is_probable_image_url(core::ascii_lower(trimmed));
}

std::string unescape_html_and_json(std::string_view text) {
  std::string out(text);
  for (const auto& [from, to] : kEntityPass) replace_all(out, from, to);
  // A round removes one level of backslashes: three of them before a slash need all three rounds
  // to leave the bare slash. The loop stops early once a round changes nothing.
  for (int round = 0; round < kMaxUnescapeRounds; ++round) {
    std::string next = out;
    for (const auto& [from, to] : kScriptPass) replace_all(next, from, to);
    const bool changed = next != out;
    out = std::move(next);
    if (!changed) break;
  }
  return out;
}

// Serves markup with '=' and script or JSON with ':'. A quoted value runs to the same quote
// character, or to the end of the text if that is missing; an unquoted one ends at white space,
// '>' or '}'. Empty values are left out.
std::vector<std::string> find_attribute_values(std::string_view text, std::string_view name, char separator) {
  std::vector<std::string> values;
  const std::string lower = core::ascii_lower(text);
  const std::size_t n = lower.size();
  std::size_t from = 0;
  while (from < n) {
    const std::size_t at = lower.find(name, from);
    if (at == std::string::npos || name.empty()) break;
    const std::size_t after_name = at + name.size();
    // The name must stand alone. The hyphen counts as a name byte, so "src" does not match inside
    // "data-src", which has its own weight.
    const bool bounded = (at == 0 || !is_name_byte(lower[at - 1])) && (after_name >= n || !is_name_byte(lower[after_name]));
    from = after_name;
    if (!bounded) continue;
    std::size_t i = after_name;
    // Steps over the closing quote of a quoted key, as in "objurl":"...".
    if (i < n && (lower[i] == '"' || lower[i] == '\'')) ++i;
    while (i < n && is_markup_space(lower[i])) ++i;
    if (i >= n || lower[i] != separator) continue;
    ++i;
    while (i < n && is_markup_space(lower[i])) ++i;
    std::size_t start = i;
    std::size_t end = n;
    if (i < n && (lower[i] == '"' || lower[i] == '\'')) {
      start = i + 1;
      end = std::min(lower.find(lower[i], start), n);
    } else {
      end = i;
      while (end < n && !is_markup_space(lower[end]) && lower[end] != '>' && lower[end] != '}') ++end;
    }
    if (end > start) values.emplace_back(text.substr(start, end - start));
    // Continues behind the value, so names occurring inside it are not taken for further
    // attributes.
    from = std::max(end + 1, from);
  }
  return values;
}

std::string percent_decode_repeatedly(std::string_view text) {
  std::string current(text);
  for (int round = 0; round < kMaxDecodeRounds; ++round) {
    bool decoded_any = false;
    for (std::size_t i = 0; i + 2 < current.size(); ++i) {
      if (current[i] == '%' && is_hex(current[i + 1]) && is_hex(current[i + 2])) {
        decoded_any = true;
        break;
      }
    }
    if (!decoded_any) break;
    std::string next = core::utf8_lossy(core::percent_decode(current));
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

std::vector<std::string> extract_image_urls_from_html(std::string_view input) {
  const std::string text = unescape_html_and_json(input);
  std::vector<Candidate> candidates;
  std::uint64_t order = 0;
  const auto add = [&](std::string address, int weight) {
    candidates.push_back({std::move(address), weight, ++order});
  };
  for (const auto& [attribute, weight] : kMarkupAttributes) {
    for (auto& value : find_attribute_values(text, attribute, '=')) {
      if (!core::trim_unicode(value).empty()) add(std::move(value), weight);
    }
  }
  for (const auto attribute : kSrcsetAttributes) {
    for (const auto& value : find_attribute_values(text, attribute, '=')) {
      int weight = kSrcsetWeight;
      // Later entries of one srcset weigh one more each, 80, 81, 82, so among otherwise equal
      // addresses the last listed ranks first.
      for (auto& word : srcset_words(value)) add(std::move(word), weight++);
    }
  }
  for (const auto& [key, weight] : kScriptKeys) {
    for (auto& value : find_attribute_values(text, key, ':')) {
      if (!core::trim_unicode(value).empty()) add(std::move(value), weight);
    }
  }
  for (auto& line : line_candidates(text)) add(std::move(line), kLineWeight);
  for (auto& address : raw_addresses(text, core::ascii_lower(text))) add(std::move(address), kRawWeight);

  std::vector<Ranked> ranked;
  for (auto& candidate : candidates) {
    // Normalising must precede the search page test and the scoring, which judge the final
    // address, and it lets differently escaped copies of one address meet as duplicates.
    candidate.address = normalise(candidate.address);
    if (candidate.address.empty() || storage::is_image_search_page_url(candidate.address)) continue;
    const int score = score_of(candidate);
    if (score >= kSurvivingScore) ranked.push_back({std::move(candidate.address), score, candidate.order});
  }
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& entry : ranked) {
    // After the sort, the first occurrence of an address is its best-scored one, so duplicates
    // drop the weaker finds. The set takes its copy before the address is moved out.
    if (seen.insert(entry.address).second) kept.push_back(std::move(entry.address));
  }
  return kept;
}

}  // namespace velmora::drop
