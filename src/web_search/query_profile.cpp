/*
 * Turns a raw query into a QueryProfile and tests addresses and hits against it.
 * build_query_profile first normalises a leading site token, then splits the query and sends each
 * token one way: a web address to urls, a site: token to site_domains, other text to terms and
 * years. Terms are stored in lower case, so text compared with them has to be lowered first, as
 * hit_in_scope does. Site labels are removed from the terms once the domains are known, and again
 * whenever add_site_domain adds one.
 */
#include "web_search/query_profile.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "web/page_url.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

// Besides white space, these cut a query into tokens.
constexpr char32_t kTokenDelimiters[] = {U'<', U'>', U'"', U'`', U'(', U')', U'[', U']',
                                         U'【', U'】', U'（', U'）', U'，', U'；', U'。'};

// Compared with whole lower-case runs, so an entry here must be lower case to have an effect.
constexpr std::string_view kStopWords[] = {"of",   "in",   "is",   "to",    "on",     "the",      "and",
                                           "for",  "with", "from", "data",  "docs",   "site",     "table",
                                           "report", "official", "documentation"};
// Compared with two-character pairs from add_chinese_pairs; a longer entry would never match.
constexpr std::string_view kStopPairs[] = {"官方", "数据", "报告", "年份", "调研", "研究",
                                           "年报", "统计", "资料", "公开", "文档"};

constexpr std::string_view kSectionWords[] = {"研究",     "见解",         "报告",     "文档",       "reports",
                                              "library",  "research",     "insights", "newsroom",   "出版物",
                                              "publications", "新闻中心", "研究資料", "レポート", "documentation"};

// Kana lies below this range and Hangul syllables above it, so neither is cut into pairs.
bool is_chinese(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

bool is_delimiter(char32_t c) {
  return core::is_unicode_whitespace(c) ||
         std::find(std::begin(kTokenDelimiters), std::end(kTokenDelimiters), c) != std::end(kTokenDelimiters);
}

void push_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The digit check comes first so that std::stoi gets exactly four digits and cannot throw. "2024"
// is a year, while "1799" and "2200" stay ordinary terms.
bool is_year_text(std::string_view text) {
  if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int value = std::stoi(std::string(text));
  return value >= 1800 && value <= 2199;
}

// "site." with a dot after it, or "site：", as the first token.
core::Result<std::string> rewrite_first_token_site(std::string query) {
  // Counts bytes, not characters, because it is later used to cut the UTF-8 string.
  std::size_t first_space = std::string::npos;
  auto chars = web::scalars_of(query);
  std::size_t offset = 0;
  for (char32_t c : chars) {
    std::string piece;
    web::append_utf8(piece, c);
    if (core::is_unicode_whitespace(c)) {
      first_space = offset;
      break;
    }
    offset += piece.size();
  }
  // A query of one token is returned as it came; the rewrite needs white space after the token.
  if (first_space == std::string::npos || first_space == 0) return query;
  auto token = core::ascii_lower(std::string_view(query).substr(0, first_space));
  std::string_view host;
  // A second dot is required, so "site.example.com news" becomes "site:example.com news" but
  // "site.com news" stays as typed.
  if (token.starts_with("site.") && token.substr(5).find('.') != std::string::npos) host = std::string_view(token).substr(5);
  else if (token.starts_with("site：")) host = std::string_view(token).substr(std::string_view("site：").size());
  else return query;
  // A host that does not parse fails the whole query instead of being searched as text.
  auto domain = web::parse_source_domain(host);
  VELMORA_TRY(domain);
  auto rest = core::trim_unicode_start(std::string_view(query).substr(first_space));
  return "site:" + *domain + " " + std::string(rest);
}

std::vector<std::string> split_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  std::string current;
  for (char32_t c : web::scalars_of(query)) {
    if (is_delimiter(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      web::append_utf8(current, c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Collects runs of letters and digits outside the Chinese range; any other character ends a run.
// "gpt-4" gives "gpt" and then "4", which is dropped as too short. The length is in bytes, so a
// single letter that takes two or more bytes in UTF-8 is kept.
void add_words(QueryProfile& profile, const std::vector<char32_t>& lower) {
  std::string run;
  auto finish = [&] {
    if (run.size() >= 2) {
      if (is_year_text(run)) push_unique(profile.years, run);
      else if (std::find(std::begin(kStopWords), std::end(kStopWords), run) == std::end(kStopWords))
        push_unique(profile.terms, run);
    }
    run.clear();
  };
  for (char32_t c : lower) {
    if (web::is_alphanumeric(c) && !is_chinese(c)) web::append_utf8(run, c);
    else finish();
  }
  // Flushes a run that reaches the end of the token.
  finish();
}

// Chinese text has no spaces between words, so overlapping pairs stand in for them: "年报数据" yields
// 年报, 报数 and 数据, of which only 报数 survives the stop list. A lone Chinese character adds no term.
void add_chinese_pairs(QueryProfile& profile, const std::vector<char32_t>& lower) {
  for (std::size_t i = 0; i + 1 < lower.size(); ++i) {
    if (!is_chinese(lower[i]) || !is_chinese(lower[i + 1])) continue;
    std::string pair;
    web::append_utf8(pair, lower[i]);
    web::append_utf8(pair, lower[i + 1]);
    if (std::find(std::begin(kStopPairs), std::end(kStopPairs), pair) == std::end(kStopPairs))
      push_unique(profile.terms, pair);
  }
}

}  // namespace

// Plain substring search: the term "art" is also found in "start".
std::size_t count_contained(const std::vector<std::string>& terms, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(terms.begin(), terms.end(), [&](const std::string& t) { return text.find(t) != std::string_view::npos; }));
}

// With no terms and none found this is false, so callers must skip the test when the term list is
// empty.
bool passes_term_quorum(std::size_t terms, std::size_t found) { return found >= (terms > 2 ? 2u : 1u); }

core::Result<QueryProfile> build_query_profile(std::string_view raw) {
  auto trimmed = core::trim_unicode(raw);
  if (trimmed.empty() || core::count_scalars(trimmed) > kMaxQueryChars)
    return core::fail("联网搜索词不能为空或超过 500 个字符");
  auto query = rewrite_first_token_site(std::string(trimmed));
  VELMORA_TRY(query);
  QueryProfile profile;
  profile.query = *query;
  for (auto token : split_tokens(profile.query)) {
    while (!token.empty() && (token.back() == ';' || token.back() == ',')) token.pop_back();
    if (token.empty()) continue;
    auto ascii = core::ascii_lower(token);
    if (ascii.starts_with("https://") || ascii.starts_with("http://")) {
      // Validates the token in its original case, since paths can be case-sensitive. One refused
      // address fails the whole query.
      auto url = web::validate_public_page_url(token);
      VELMORA_TRY(url);
      auto href = url->href();
      if (std::none_of(profile.urls.begin(), profile.urls.end(), [&](const core::Url& u) { return u.href() == href; }))
        profile.urls.push_back(std::move(*url));
      continue;
    }
    auto lower = web::unicode_lower(token);
    if (lower.starts_with("site:")) {
      auto rest = std::string_view(lower).substr(5);
      // A path after the domain is dropped: "site:example.com/docs" limits the search to
      // example.com.
      auto domain = web::parse_source_domain(rest.substr(0, rest.find('/')));
      VELMORA_TRY(domain);
      push_unique(profile.site_domains, *domain);
      continue;
    }
    auto chars = web::scalars_of(lower);
    add_words(profile, chars);
    add_chinese_pairs(profile, chars);
  }
  // Runs after the loop because a site: token may follow the terms it affects, and before the cap
  // so that removed labels take up none of the places.
  drop_site_label_terms(profile);
  if (profile.terms.size() > kMaxTerms) profile.terms.resize(kMaxTerms);
  return profile;
}

// No domains means no restriction. The character before the matched suffix must be a dot: for
// example.com, "docs.example.com" passes and "notexample.com" does not.
bool url_in_site_domains(const std::vector<std::string>& domains, const core::Url& url) {
  if (domains.empty()) return true;
  std::string_view host = url.has_host() ? std::string_view(url.host) : std::string_view{};
  while (host.ends_with('.')) host.remove_suffix(1);
  return std::any_of(domains.begin(), domains.end(), [&](const std::string& domain) {
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  });
}

// Labels of the searched domain occur in the address of its own pages, so as terms they would help
// irrelevant hits reach the quorum. "example.co.uk" removes the terms "example", "co" and "uk",
// but not "examples". The list may end up empty, which turns off the term test in hit_in_scope.
void drop_site_label_terms(QueryProfile& profile) {
  if (profile.terms.empty() || profile.site_domains.empty()) return;
  std::vector<std::string> labels;
  for (const auto& domain : profile.site_domains) {
    std::size_t start = 0;
    while (true) {
      auto dot = domain.find('.', start);
      labels.push_back(domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  std::erase_if(profile.terms, [&](const std::string& term) {
    return std::find(labels.begin(), labels.end(), term) != labels.end();
  });
}

void add_site_domain(QueryProfile& profile, const std::string& domain) {
  profile.site_domains.push_back(domain);
  drop_site_label_terms(profile);
}

std::optional<core::Url> hit_in_scope(const QueryProfile& profile, const WebSearchHit& hit) {
  auto url = web::validate_public_page_url(hit.url);
  if (!url) return std::nullopt;
  if (!url_in_site_domains(profile.site_domains, *url)) return std::nullopt;
  // A query that names addresses is not held to the term quorum; the site domains still apply.
  if (!profile.terms.empty() && profile.urls.empty()) {
    auto text = web::unicode_lower(hit.title + " " + hit.snippet + " " + url->href());
    if (!passes_term_quorum(profile.terms.size(), count_contained(profile.terms, text))) return std::nullopt;
  }
  return std::move(*url);
}

// Stricter than url_in_site_domains: the host must equal one of the two site hosts, so other
// subdomains are refused, as are addresses with a port or credentials.
std::optional<core::Url> accept_listed_url(const SiteRecord& site, std::string_view text) {
  if (text.size() > kMaxListedUrlBytes) return std::nullopt;
  auto url = web::validate_public_page_url(text);
  if (!url || url->port || url->has_credentials() || !url->has_host()) return std::nullopt;
  std::string_view host = url->host;
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host != site.base_host && host != site.www_host) return std::nullopt;
  // Checked again because serialising can lengthen an address, for instance by percent-encoding.
  if (url->href().size() > kMaxListedUrlBytes) return std::nullopt;
  return std::move(*url);
}

// Text that does not parse also gives false, so a caller cannot take false to mean the key is
// present.
bool is_unseen_url(const UrlKeySet& keys, std::string_view text) {
  auto url = core::parse_url(text);
  return url && !keys.contains(web::url_key(*url));
}

// The whole trimmed label must match: " Research " does, "research papers" does not.
bool is_publication_section_label(std::string_view text) {
  auto lower = core::ascii_lower(core::trim_unicode(text));
  return std::find(std::begin(kSectionWords), std::end(kSectionWords), lower) != std::end(kSectionWords);
}

}  // namespace velmora::web_search
