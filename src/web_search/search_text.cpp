/*
 * Turns the raw answers of the search indexes into hits with plain substring searches instead of
 * an HTML or XML parser. Both hit builders cut out one entry at a time, pass its title and snippet
 * through clean_search_text and drop the entry when the title is empty or the address is not a
 * valid public one. The result list is searched in a lower-cased copy but cut from the original
 * page, which works because ASCII lowering leaves every byte offset unchanged. No state is kept
 * between calls.
 */
#include "web_search/search_text.hpp"

#include "core/percent.hpp"
#include "core/text.hpp"
#include "web/page_url.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

// The search goes on after the inserted text, so a replacement is not scanned again: "&amp;amp;"
// becomes "&amp;" and stays so. `from` must not be empty, since an empty pattern matches at every
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The character before the suffix must be a dot: "lite.example.com" belongs to "example.com",
// "notexample.com" does not. The size test comes first so that the index cannot wrap below zero.
bool host_in_domain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::string clean_search_text(std::string_view input) {
  std::string text(input);
  replace_all(text, "<![CDATA[", "");
  replace_all(text, "]]>", "");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  replace_all(text, "&apos;", "'");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  // Decoding this one last keeps doubly escaped text as text: "&amp;lt;" ends as "&lt;", not as a
  // "<" that would open a tag below.
  replace_all(text, "&amp;", "&");
  std::string stripped;
  bool in_tag = false;
  // Entities are already decoded here, so escaped markup such as "&lt;b&gt;" is dropped like a
  // real tag.
  for (char c : text) {
    if (in_tag) {
      if (c == '>') {
        in_tag = false;
        // The space keeps neighbours apart: "one<br>two" becomes "one two".
        stripped += ' ';
      }
    } else if (c == '<') {
      in_tag = true;
    } else {
      stripped += c;
    }
  }
  return web::collapse_whitespace(stripped);
}

std::optional<std::size_t> find_result_link(std::string_view lower_page, std::size_t start) {
  auto a = lower_page.find("class='result-link'", start);
  auto b = lower_page.find("class=\"result-link\"", start);
  // npos is the largest value, so min picks the form that was found and gives npos only when both
  // are missing.
  auto at = std::min(a, b);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool is_challenge_page(std::string_view page) {
  auto lower = core::ascii_lower(page);
  return lower.find("anomaly-modal") != std::string::npos || lower.find("id=\"challenge-form\"") != std::string::npos ||
         lower.find("id='challenge-form'") != std::string::npos;
}

std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  auto end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return core::trim_unicode(text.substr(start, end - start));
}

std::vector<WebSearchHit> rss_items_to_hits(std::string_view feed) {
  std::vector<WebSearchHit> hits;
  auto at = feed.find("<item>");
  // Skipped items count too: if the first 16 are unusable, a good 17th is not reached.
  for (std::size_t items = 0; at != std::string_view::npos && items < kMaxIndexItems; ++items) {
    auto start = at + 6;
    auto next = feed.find("<item>", start);
    auto piece = feed.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Moved on before any `continue`, so a rejected item cannot be visited twice.
    at = next;
    // Keeps channel elements after the last item out of it; without a closing tag the whole piece
    // stays.
    piece = piece.substr(0, piece.find("</item>"));
    auto title = xml_element_text(piece, "title");
    auto link = xml_element_text(piece, "link");
    if (!title || !link) continue;
    WebSearchHit hit;
    hit.title = clean_search_text(*title);
    hit.url = clean_search_text(*link);
    if (hit.title.empty() || !web::validate_public_page_url(hit.url)) continue;
    if (auto description = xml_element_text(piece, "description")) hit.snippet = clean_search_text(*description);
    if (auto date = xml_element_text(piece, "pubDate")) {
      auto cleaned = clean_search_text(*date);
      if (!cleaned.empty()) hit.published_at = std::move(cleaned);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::size_t query_pair_count(std::string_view query, std::string_view key) {
  std::size_t count = 0;
  for (const auto& [k, v] : core::form_urldecode(query))
    if (k == key) ++count;
  return count;
}

std::optional<std::string> query_pair_value(std::string_view query, std::string_view key) {
  for (const auto& [k, v] : core::form_urldecode(query))
    if (k == key) return v;
  return std::nullopt;
}

std::vector<WebSearchHit> duckduckgo_lite_hits(std::string_view page, std::string_view redirect_domain) {
  std::vector<WebSearchHit> hits;
  const std::string lower = core::ascii_lower(page);
  std::size_t position = 0;
  while (hits.size() < kMaxIndexItems) {
    auto marker = find_result_link(lower, position);
    if (!marker) break;
    auto anchor = std::string_view(lower).substr(0, *marker).rfind("<a");
    if (anchor == std::string::npos) {
      // Steps past this marker, or the next search would find it again.
      position = *marker + 1;
      continue;
    }
    auto tag_end = lower.find('>', anchor);
    if (tag_end == std::string::npos) break;
    auto close = lower.find("</a>", tag_end);
    if (close == std::string::npos) break;
    auto region_start = close + 4;
    auto next_marker = find_result_link(lower, region_start);
    auto region_end = next_marker ? *next_marker : lower.size();
    // Set before the checks below, so a rejected row still moves the scan to the next marker.
    position = region_end;

    auto tag = std::string_view(lower).substr(anchor, tag_end - anchor);
    // Paths and query values are case-sensitive, so the address comes from the original page.
    auto raw_tag = page.substr(anchor, tag_end - anchor);
    std::size_t value_start = std::string::npos;
    char quote = '"';
    if (auto at = tag.find("href=\""); at != std::string::npos) {
      value_start = at + 6;
    } else if (auto at2 = tag.find("href='"); at2 != std::string::npos) {
      value_start = at2 + 6;
      quote = '\'';
    }
    if (value_start == std::string::npos) continue;
    auto value_end = raw_tag.find(quote, value_start);
    if (value_end == std::string::npos) continue;
    std::string href(raw_tag.substr(value_start, value_end - value_start));
    // Must happen before parsing: in "?a=1&amp;uddg=x" the second key would otherwise read
    // "amp;uddg".
    replace_all(href, "&amp;", "&");
    if (href.starts_with("//")) href = "https:" + href;
    auto parsed = core::parse_url(href);
    if (!parsed) continue;
    std::string target;
    // A redirect link without a usable target is dropped; the redirect address itself never
    // becomes a hit.
    if (parsed->host_kind == core::UrlHostKind::domain && host_in_domain(parsed->host, redirect_domain)) {
      auto uddg = parsed->query ? query_pair_value(*parsed->query, "uddg") : std::nullopt;
      if (!uddg || !web::validate_public_page_url(*uddg)) continue;
      target = *uddg;
    } else {
      if (!web::validate_public_page_url(href)) continue;
      target = href;
    }
    WebSearchHit hit;
    hit.title = clean_search_text(page.substr(tag_end + 1, close - tag_end - 1));
    if (hit.title.empty()) continue;
    hit.url = std::move(target);
    auto region = std::string_view(lower).substr(region_start, region_end - region_start);
    auto snippet_marker = std::min(region.find("class='result-snippet'"), region.find("class=\"result-snippet\""));
    if (snippet_marker != std::string::npos) {
      auto gt = region.find('>', snippet_marker);
      if (gt != std::string::npos) {
        auto td = region.find("</td>", gt);
        auto end = td == std::string::npos ? region.size() : td;
        // `gt` and `end` count from the region's start, so region_start is added back: with 500,
        // 40 and 70 the snippet is the 29 bytes from 541.
        hit.snippet = clean_search_text(page.substr(region_start + gt + 1, end - gt - 1));
      }
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace velmora::web_search
