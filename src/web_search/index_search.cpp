/*
 * Queries several public search indexes in parallel and merges their hits under one label. Each
 * engine runs in its own task: it sends the request, follows at most one permitted redirect,
 * parses RSS or HTML, and may try again when no hit falls within the query's scope. A deadline per
 * engine spans all its attempts. Before the tasks start, a query listing many years may be
 * rewritten to name one. An engine's failure is collected as text and fails the search only if no
 * hits remain at all.
 */
#include "web_search/index_search.hpp"

#include <expat.h>

#include <future>

#include "core/deadline.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "web_search/public_fetch.hpp"
#include "web/page_url.hpp"
#include "web_search/query_profile.hpp"
#include "web_search/search_text.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

constexpr std::size_t kIndexBodyLimit = 524'288;
constexpr std::size_t kChallengeProbeBytes = 32'768;
constexpr std::size_t kMaxHitUrlBytes = 1800;
constexpr std::string_view kRssAccept = "application/rss+xml, application/xml, text/xml";
constexpr std::string_view kNetworkError = "网络错误";
constexpr std::string_view kNoHits = "无可用命中";
constexpr std::string_view kIndexTimeout = "等待索引超时";

constexpr std::string_view kNewsWords[] = {"新闻", "消息", "头条", "快讯", "发布", "进展", "动态",
                                           "事件", "发生", "今日", "今天", "昨天", "最近", "最新",
                                           "实时", "news", "latest", "today", "breaking"};

struct IndexResponse {
  long status = 0;
  net::HttpHeaders headers;
  std::string body;
  // True when the transfer broke off by itself, and false when the body was cut at
  // kIndexBodyLimit.
  bool body_failed = false;
};

core::Result<IndexResponse> send_index_request(const IndexClient& client, const std::string& url,
                                               std::string_view accept, std::chrono::milliseconds limit) {
  // Callers pass the time left on a deadline, which may be used up; then no request is made.
  if (limit <= std::chrono::milliseconds::zero()) return core::fail(std::string(kIndexTimeout));
  net::ClientConfig config;
  config.user_agent = "velmora";
  // Redirects are not followed here, so that fetch_index_hits sees the status and decides on the
  // target itself.
  config.max_redirects = 0;
  config.total_timeout = limit;
  config.connect_timeout = std::min<std::chrono::milliseconds>(limit, config.connect_timeout);
  config.proxy = client.proxy;
  config.ca_file = client.ca_file;
  auto http = net::HttpClient::create(std::move(config));
  if (!http) return core::fail(std::string(kNetworkError));
  // Shared with the sink, which moves into the client along with the request; both sides keep the
  // buffer and the flag alive.
  auto body = std::make_shared<std::string>();
  auto cut = std::make_shared<bool>(false);
  net::HttpRequest request = net::get_request(url, {{"accept", std::string(accept)}, {"accept-encoding", "identity"}});
  request.body_sink = [body, cut](std::string_view chunk) -> core::Result<void> {
    // The body never exceeds the limit, so this cannot wrap. With 524,000 bytes stored, a chunk of
    // 1,000 adds 288 and sets cut.
    auto room = kIndexBodyLimit - body->size();
    body->append(chunk.substr(0, room));
    if (chunk.size() > room) {
      *cut = true;
      // Failing the sink is how the transfer is stopped. The error text is not used; the cut flag
      // tells this case apart from a real failure.
      return core::fail("cut");
    }
    return {};
  };
  auto result = (*http)->send(std::move(request));
  IndexResponse response;
  if (result) {
    response.status = result->status;
    response.headers = std::move(result->headers);
  } else if (result.error().response_status != 0) {
    response.status = result.error().response_status;
    response.headers = std::move(result.error().response_headers);
    // A failed transfer that already had a status still yields a response. If the sink caused the
    // stop, the part that was kept counts as a usable body.
    response.body_failed = !*cut;
  } else {
    return core::fail(std::string(kNetworkError));
  }
  response.body = std::move(*body);
  return response;
}

// The first element of the document must be <rss>; declarations, comments
// and white space may come before it.
bool starts_with_rss_element(std::string_view text) {
  // The handlers are plain callbacks without captures and reach this state through the parser's
  // user data.
  struct State {
    XML_Parser parser;
    bool done = false;
    bool rss = false;
  } state{XML_ParserCreate(nullptr)};
  XML_SetUserData(state.parser, &state);
  XML_SetStartElementHandler(state.parser, [](void* user, const XML_Char* name, const XML_Char**) {
    auto* s = static_cast<State*>(user);
    s->rss = std::string_view(name) == "rss";
    s->done = true;
    XML_StopParser(s->parser, XML_FALSE);
  });
  // A document type declaration ends the scan with rss still false, so such a document is refused.
  XML_SetStartDoctypeDeclHandler(state.parser, [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<State*>(user);
    s->done = true;
    XML_StopParser(s->parser, XML_FALSE);
  });
  // Processing instructions before the root are refused as well. Expat does not report the XML
  // declaration through this handler, so "<?xml ...?>" passes.
  XML_SetProcessingInstructionHandler(state.parser, [](void* user, const XML_Char*, const XML_Char*) {
    auto* s = static_cast<State*>(user);
    s->done = true;
    XML_StopParser(s->parser, XML_FALSE);
  });
  // The return value is not used, because stopping the parser in a handler also makes it report an
  // error. The length fits an int because the body is at most kIndexBodyLimit.
  XML_Parse(state.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  XML_ParserFree(state.parser);
  // Text that breaks off or is malformed before the first element leaves done false and is
  // refused.
  return state.done && state.rss;
}

// The status is judged before the body, so an error page is never parsed for hits. A 202 gets its
// own texts for HTML, while for RSS it is an ordinary HTTP error.
core::Result<std::vector<WebSearchHit>> parse_index_response(const IndexResponse& response, bool rss,
                                                             std::string_view redirect_domain) {
  if (response.status == 202 && !rss) {
    // The cut at a byte count can split a character, so the probe is decoded leniently.
    auto probe = core::utf8_lossy(std::string_view(response.body).substr(0, kChallengeProbeBytes));
    if (!response.body_failed && is_challenge_page(probe)) return core::fail("需要人机验证（HTTP 202）");
    return core::fail("索引暂未返回结果（HTTP 202）");
  }
  if (response.status != 200) return core::fail("HTTP " + std::to_string(response.status));
  if (response.body_failed) return core::fail("读取索引失败");
  if (!core::is_valid_utf8(response.body)) return core::fail("索引编码不可读");
  if (rss) {
    if (!starts_with_rss_element(response.body)) return core::fail("索引未返回 RSS");
    // An empty list from the feed is passed on as it is, so fetch_index_hits can still try its
    // second address. The HTML branch below turns an empty list into an error at once.
    return rss_items_to_hits(response.body);
  }
  auto hits = duckduckgo_lite_hits(response.body, redirect_domain);
  if (hits.empty()) return core::fail(is_challenge_page(response.body) ? "需要人机验证" : std::string(kNoHits));
  return hits;
}

bool printable_location(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// Bing may send a query from its main host to its China host: that one move,
// with the same path and the same q and format, is followed.
std::optional<core::Url> permitted_index_redirect(const IndexClient& client, const core::Url& request,
                                                  const net::HttpHeaders& headers) {
  std::vector<std::string_view> locations;
  for (const auto& header : headers)
    if (core::equals_ignore_ascii_case(header.name, "location")) locations.push_back(header.value);
  // With no Location header or several, the target is unclear and the redirect is refused.
  if (locations.size() != 1 || !printable_location(locations.front())) return std::nullopt;
  // A relative target resolves against the request and so stays on the main host, which the host
  // check below refuses.
  auto target = core::parse_url(locations.front(), &request);
  if (!target) return std::nullopt;
  const auto& hosts = client.endpoints;
  if (request.scheme != "https" || request.host != hosts.bing_main_host || request.port || request.has_credentials() ||
      (request.path != "/search" && request.path != "/news/search"))
    return std::nullopt;
  if (target->scheme != "https" || target->host != hosts.bing_china_host || target->port ||
      target->has_credentials() || target->fragment || target->path != request.path)
    return std::nullopt;
  std::string_view from = request.query ? std::string_view(*request.query) : "";
  std::string_view to = target->query ? std::string_view(*target->query) : "";
  for (std::string_view key : {"q", "format"}) {
    // Each key must occur exactly once on both sides; a repeated q would leave open which value
    // counts.
    if (query_pair_count(from, key) != 1 || query_pair_count(to, key) != 1) return std::nullopt;
    if (query_pair_value(from, key) != query_pair_value(to, key)) return std::nullopt;
  }
  if (query_pair_value(from, "format") != "RSS") return std::nullopt;
  return std::move(*target);
}

// True for "rust 1.80". False for "rust 教程", which has other letters, and for "2024", which has
// none. Digits and punctuation do not matter.
bool ascii_letters_only_query(std::string_view query) {
  bool ascii_letter = false;
  for (char32_t c : web::scalars_of(query)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ascii_letter = true;
    else if (c >= 0x80 && web::is_alphabetic(c)) return false;
  }
  return ascii_letter;
}

bool any_in_scope(const QueryProfile& profile, const std::vector<WebSearchHit>& hits) {
  return std::any_of(hits.begin(), hits.end(), [&](const WebSearchHit& hit) { return hit_in_scope(profile, hit).has_value(); });
}

core::Result<std::vector<WebSearchHit>> fetch_index_hits(const IndexClient& client, const std::string& engine_url,
                                                         std::string_view query, bool rss, const QueryProfile& profile,
                                                         const core::Deadline& deadline) {
  auto base = core::parse_url(engine_url);
  if (!base) return core::fail("索引地址无效");
  core::Url url = *base;
  core::FormFields pairs = {{"q", std::string(query)}};
  if (rss) pairs.emplace_back("format", "RSS");
  // Parameters already in the engine's address are kept and the new ones follow after "&".
  url.query = (url.query && !url.query->empty() ? *url.query + "&" : std::string()) + core::form_urlencode(pairs);
  std::string_view accept = rss ? kRssAccept : "text/html";
  // The time left is measured again for each request, so the redirect and the retry share what the
  // first one did not use.
  auto response = send_index_request(client, url.href(), accept, deadline.left());
  VELMORA_TRY(response);
  std::optional<core::Url> redirected;
  if (rss && is_redirect_status(response->status)) {
    redirected = permitted_index_redirect(client, url, response->headers);
    if (!redirected) return core::fail("未获准的索引跳转（HTTP " + std::to_string(response->status) + "）");
    // The query string sent before replaces the one in the redirect, so extra parameters from the
    // target are dropped.
    redirected->query = url.query;
    response = send_index_request(client, redirected->href(), accept, deadline.left());
    VELMORA_TRY(response);
  }
  auto hits = parse_index_response(*response, rss, client.endpoints.duckduckgo_domain);
  VELMORA_TRY(hits);
  if (any_in_scope(profile, *hits)) return hits;
  // A second try with one more parameter is made only after a redirect of a web search, for a
  // query in ASCII letters, when the first hits held nothing in scope.
  if (redirected && redirected->path == "/search" && ascii_letters_only_query(query)) {
    core::Url english = *redirected;
    english.query = *english.query + "&" + core::form_urlencode({{"ensearch", "1"}});
    auto retry_limit = std::min(client.retry_limit, deadline.left());
    auto retry = send_index_request(client, english.href(), accept, retry_limit);
    // A failed or empty retry is ignored and the first hits stand.
    if (retry) {
      auto retried = parse_index_response(*retry, rss, client.endpoints.duckduckgo_domain);
      if (retried && !retried->empty()) return retried;
    }
  }
  // Hits outside the scope are still returned; only an empty list is an error.
  if (hits->empty()) return core::fail(std::string(kNoHits));
  return hits;
}

// Characters outside this set, such as quotes, a minus sign or brackets, may carry search syntax,
// so rewrite_year_run leaves a query containing them alone.
bool is_plain_token_char(char32_t c) {
  return (c < 0x80 && std::isalnum(static_cast<int>(c))) || web::is_alphabetic(c) || web::is_alphanumeric(c) || c == U'，' ||
         c == U'、' || c == U'。' || c == U'？' || c == U'！';
}

}  // namespace

core::Result<std::string> index_proxy_url(std::string_view text) {
  std::string value(core::trim_unicode(text));
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto url = core::parse_url(value);
  if (!url || !url->has_host() || url->host.empty()) return core::fail("搜索代理配置无效");
  const auto& scheme = url->scheme;
  bool socks = scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
  if (!socks && scheme != "http" && scheme != "https") return core::fail("搜索代理配置无效");
  std::string out = scheme + "://" + (url->has_credentials() ? url->username + (url->password.empty() ? "" : ":" + url->password) + "@" : "") + url->host;
  // A SOCKS proxy without a port gets 1080, while an http or https one is left without a port.
  if (url->port) out += ":" + std::to_string(*url->port);
  else if (socks) out += ":1080";
  return out;
}

core::Result<std::vector<WebSearchHit>> query_search_index(const IndexClient& client, const IndexEngine& engine,
                                                           std::string_view base_query,
                                                           const std::optional<std::string>& rewritten,
                                                           const QueryProfile& profile) {
  // Covers both attempts, so the second cannot extend the engine's total time.
  const core::Deadline deadline(client.request_limit);
  std::string_view query = rewritten ? std::string_view(*rewritten) : base_query;
  // The name decides the format: names beginning with "Bing" are read as RSS and others as HTML.
  // Renaming an engine changes how its answer is parsed.
  bool rss = engine.name.size() >= 4 && engine.name.starts_with("Bing");
  auto first = fetch_index_hits(client, engine.url, query, rss, profile, deadline);
  // A result that arrives too late is discarded, even if it is good.
  if (deadline.expired()) return core::fail(std::string(kIndexTimeout));
  if (!first) return first;
  // If the rewritten query found nothing in scope on the web feed, the user's own wording gets one
  // try.
  if (engine.name == "Bing Web RSS" && rewritten && *rewritten != base_query && !any_in_scope(profile, *first)) {
    // The second attempt ends at the earlier of its own limit and the overall deadline.
    const auto second_deadline =
        core::Deadline::at(std::min(deadline.when(), core::Deadline(client.retry_limit).when()));
    auto second = fetch_index_hits(client, engine.url, base_query, rss, profile, second_deadline);
    if (second && !second_deadline.expired()) return second;
  }
  return first;
}

std::optional<std::string> rewrite_year_run(std::string_view query, const QueryProfile& profile, int reference_year) {
  if (profile.site_domains.size() != 1 || !profile.urls.empty()) return std::nullopt;
  bool site_token = false, letter_word = false;
  std::vector<int> years;
  std::size_t run_start = 0, run_end = 0;
  std::size_t position = 0;
  while (position < query.size()) {
    // The next white-space-separated token and its byte offsets.
    auto scalars = web::scalars_of(query.substr(position));
    // Offsets are in bytes because they index into the query, so each scalar is encoded again to
    // learn its length.
    std::size_t offset = position, start = std::string::npos, end = std::string::npos;
    for (char32_t c : scalars) {
      std::string piece;
      web::append_utf8(piece, c);
      if (core::is_unicode_whitespace(c)) {
        if (start != std::string::npos) {
          end = offset;
          break;
        }
      } else if (start == std::string::npos) {
        start = offset;
      }
      offset += piece.size();
    }
    if (start == std::string::npos) break;
    if (end == std::string::npos) end = query.size();
    position = end;
    auto token = query.substr(start, end - start);
    if (auto colon = token.find(':'); colon != std::string_view::npos) {
      auto name = token.substr(0, colon);
      auto rest = web::scalars_of(token.substr(colon + 1));
      bool ok = name.size() == 4 && core::equals_ignore_ascii_case(name, "site") &&
                std::all_of(rest.begin(), rest.end(), [](char32_t c) {
                  return (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '-' || c == '.')) || web::is_alphanumeric(c);
                });
      // Another operator such as "filetype:pdf", or a second site token, ends the rewrite.
      if (!ok || site_token) return std::nullopt;
      site_token = true;
    } else if (token.size() == 4 && token.find_first_not_of("0123456789") == std::string_view::npos &&
               std::stoi(std::string(token)) >= 1800 && std::stoi(std::string(token)) <= 2199) {
      // The years must stand side by side, because everything from run_start to run_end is
      // replaced. In "2023 beta 2024" the word between them would be lost, so nothing is
      // rewritten.
      if (!years.empty()) {
        auto gap = query.substr(run_end, start - run_end);
        for (char32_t c : web::scalars_of(gap))
          if (!core::is_unicode_whitespace(c)) return std::nullopt;
      } else {
        run_start = start;
      }
      years.push_back(std::stoi(std::string(token)));
      run_end = end;
    } else {
      // Compared without regard to case, so an ordinary lower-case "or" also stops the rewrite.
      for (std::string_view word : {"OR", "AND", "NOT", "NEAR", "AROUND"})
        if (core::equals_ignore_ascii_case(token, word)) return std::nullopt;
      auto chars = web::scalars_of(token);
      if (!std::all_of(chars.begin(), chars.end(), is_plain_token_char)) return std::nullopt;
      if (std::any_of(chars.begin(), chars.end(), [](char32_t c) {
            return (c < 0x80 && std::isalpha(static_cast<int>(c))) || web::is_alphabetic(c);
          }))
        letter_word = true;
    }
  }
  if (!site_token || !letter_word || years.size() < 3) return std::nullopt;
  std::optional<int> later;
  // The nearest year after the reference wins; if there is none, the latest listed year does. For
  // 2023 to 2026 and reference 2024 the choice is 2025.
  for (int year : years)
    if (year > reference_year && (!later || year < *later)) later = year;
  int chosen = later ? *later : *std::max_element(years.begin(), years.end());
  return std::string(query.substr(0, run_start)) + std::to_string(chosen) + std::string(query.substr(run_end));
}

core::Result<std::pair<std::string, std::vector<WebSearchHit>>> rank_search_engines(const IndexClient& client,
                                                                                    std::string_view query,
                                                                                    const QueryProfile& profile,
                                                                                    int reference_year) {
  auto rewritten = rewrite_year_run(query, profile, reference_year);
  // This order, not the order in which answers arrive, fixes the order of the label, the errors
  // and the merged hits.
  std::vector<IndexEngine> engines = {{"DuckDuckGo Lite", client.endpoints.duckduckgo_lite},
                                      {"Bing Web RSS", client.endpoints.bing_web}};
  auto lower = core::ascii_lower(query);
  // A plain substring test, so "newsletter" also adds the news engine.
  if (std::any_of(std::begin(kNewsWords), std::end(kNewsWords),
                  [&](std::string_view word) { return lower.find(word) != std::string::npos; }))
    engines.push_back({"Bing News RSS", client.endpoints.bing_news});
  // Declared after the data the tasks refer to and therefore destroyed first. A future from
  // std::async waits for its task on destruction, so the tasks cannot outlive that data.
  std::vector<std::future<core::Result<std::vector<WebSearchHit>>>> running;
  for (const auto& engine : engines)
    running.push_back(std::async(std::launch::async, [&, engine] {
      return query_search_index(client, engine, query, rewritten, profile);
    }));
  std::vector<std::string> providers, errors;
  std::vector<WebSearchHit> merged;
  for (std::size_t i = 0; i < engines.size(); ++i) {
    // Waits for each engine in turn, so the slowest one sets the total time.
    auto result = running[i].get();
    if (!result) {
      errors.push_back(engines[i].name + ": " + result.error());
      continue;
    }
    providers.push_back(engines[i].name);
    for (auto& hit : *result) {
      // Measured in bytes. The hit is dropped whole, since a shortened address would point
      // elsewhere.
      if (hit.url.size() > kMaxHitUrlBytes) continue;
      hit.title = std::string(core::take_scalars(hit.title, 240));
      hit.snippet = std::string(core::take_scalars(hit.snippet, 500));
      if (hit.published_at) hit.published_at = std::string(core::take_scalars(*hit.published_at, 80));
      merged.push_back(std::move(hit));
    }
  }
  // Errors are reported only here; if some hits remain, failed engines are simply missing from the
  // label.
  if (merged.empty()) {
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "；") + error;
    return core::fail("公开搜索索引未返回可用来源（" + joined + "）；没有读取到正文");
  }
  std::string label;
  for (const auto& name : providers) label += (label.empty() ? "" : " + ") + name;
  return std::make_pair(std::move(label), std::move(merged));
}

}  // namespace velmora::web_search
