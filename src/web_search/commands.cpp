/*
 * Connects the web search commands to the registry and turns search results into the JSON the
 * caller receives. A search command fills one request from the app's environment, proxy and clock,
 * runs the pipeline on it and passes the outcome to the JSON encoder. The cloud search travels
 * inside that request as a callable, so its token is fetched when the pipeline calls it and not
 * when the request is built.
 */
#include "web_search/commands.hpp"

#include <ctime>

#include "cloud/session_store.hpp"
#include "cloud/web_search_request.hpp"
#include "commands/bind.hpp"
#include "net/effective_proxy.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "web_search/search_records.hpp"
#include "web_search/web_search_pipeline.hpp"

namespace velmora::web_search {
namespace {

using commands::bind_blocking;
using commands::CommandId;

// The year depends on the machine's time zone, so around New Year it can differ from the UTC year.
// tm_year counts from 1900: a value of 125 gives 2025.
int local_year(std::int64_t unix_millis) {
  std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local.tm_year + 1900;
}

// The cloud search as the main window may use it: the signed-in session's
// token, a fresh request id, the service's answer turned into hits.
CloudSearch cloud_search_for(const shell::AppHandle& app, std::chrono::milliseconds limit) {
  // Both captures are copies, so the callable does not depend on the caller's stack.
  return [app, limit](const std::string& query,
                      const std::optional<std::string>& domain) -> core::Result<CloudSearchAnswer> {
    auto token = cloud::signed_in_access_token(app);
    VELMORA_TRY(token);
    auto body = cloud::wallet_search_body(app, query, domain);
    // The cast drops fractions of a second: a limit of 2500 ms is sent as 2 s, and one below 1000
    // ms as 0.
    auto answer = cloud::post_wallet_web_search(app, cloud::kWebSearchPath, *token, body,
                                                std::chrono::duration_cast<std::chrono::seconds>(limit));
    VELMORA_TRY(answer);
    CloudSearchAnswer result{answer->ranked_by_model, {}};
    // The strings are moved out of the answer. The initialiser is positional and must follow the
    // field order of WebSearchHit.
    for (auto& hit : answer->results)
      result.hits.push_back({std::move(hit.title), std::move(hit.url), std::move(hit.snippet),
                             std::move(hit.published_at), false, std::nullopt, std::nullopt, {}});
    return result;
  };
}

core::Result<core::Json> chat_web_search(const shell::AppHandle& app, const shell::Window& window,
                                         const std::string& query, std::optional<std::uint64_t> limit,
                                         std::optional<std::string> source_domain) {
  const auto& environment = web_search_environment(app);
  WebSearchRequest request;
  request.query = query;
  request.limit = limit;
  request.source_domain = std::move(source_domain);
  if (auto proxy = net::resolve_effective_proxy(app)) request.proxy = proxy->url;
  // In a window with another label, request.cloud keeps its default value.
  if (window.label() == "main") request.cloud = cloud_search_for(app, environment.limits.cloud);
  request.now_unix_millis = app.clock().now_unix_millis();
  // Taken from the same clock reading as the request time, so the two cannot disagree.
  request.reference_year = local_year(request.now_unix_millis);
  auto result = run_web_search(environment, request);
  VELMORA_TRY(result);
  return search_result_json(*result);
}

}  // namespace

// publishedAt is present in each entry, as null when unknown, while readNote, content and
// documentLinks are left out when they have no value.
core::Json search_result_json(const WebSearchResult& result) {
  core::Json hits = core::Json::array();
  for (const auto& hit : result.results) {
    core::Json entry = {{"title", hit.title},
                        {"url", hit.url},
                        {"snippet", hit.snippet},
                        {"publishedAt", hit.published_at ? core::Json(*hit.published_at) : core::Json(nullptr)},
                        {"readStatus", hit.read ? "read" : "discovery_only"}};
    if (hit.read_note) entry["readNote"] = *hit.read_note;
    if (hit.content) entry["content"] = *hit.content;
    if (!hit.document_links.empty()) entry["documentLinks"] = core::encode_json(hit.document_links);
    hits.push_back(std::move(entry));
  }
  return core::Json{{"query", result.query},
                    {"provider", result.provider},
                    {"searchedAt", result.searched_at},
                    {"results", std::move(hits)}};
}

core::Result<void> bind_web_search_commands(commands::CommandRegistry& registry) {
  // Both binds run while the list is built, before the loop looks at either, so a failure of the
  // first does not stop the second. The first error in list order is returned.
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::chat_web_search>(registry, chat_web_search, "query", "limit", "sourceDomain"),
           bind_blocking<CommandId::chat_read_public_page_source>(registry, chat_read_public_page_source, "url"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::web_search
