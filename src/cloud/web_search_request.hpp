#pragma once
// The service's own web search, one of the chat web search's providers: one
// POST of the caller's body to /v1/web/search, answered by ranked hits. The
// caller builds the body (query, limit, a fresh clientRequestId, and
// sourceDomain for a search within one site) and drops a failure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kWebSearchPath = "/v1/web/search";
inline constexpr std::chrono::seconds kWebSearchLimit{18};
inline constexpr std::uint32_t kWebSearchHitLimit = 16;

struct WalletSearchHit {
  std::string url;
  std::string title;
  std::string snippet;
  std::optional<std::string> published_at;  // passed on as the service wrote it
};

struct WalletSearchResponse {
  bool ranked_by_model = false;
  std::vector<WalletSearchHit> results;
};

// A search body: `clientRequestId` is 32 lower-case hex digits drawn from the
// application's random source for every request.
core::Json wallet_search_body(const shell::AppHandle& app, std::string_view query,
                              const std::optional<std::string>& source_domain);

// The hits, or one error text; a body that does not read gives the fixed
// invalid-answer text.
core::Result<WalletSearchResponse> post_wallet_web_search(const shell::AppHandle& app, std::string_view path,
                                                          std::string_view access_token, const core::Json& body,
                                                          std::chrono::seconds limit);

}  // namespace velmora::cloud

namespace velmora::core {

// In the array form all four values must be there (publishedAt may be null).
template <>
struct JsonRecord<cloud::WalletSearchHit> {
  using T = cloud::WalletSearchHit;
  static constexpr std::string_view name = "WalletSearchHit";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("title", &T::title),
      field("snippet", &T::snippet),
      field("publishedAt", &T::published_at),
  };
};

template <>
struct JsonRecord<cloud::WalletSearchResponse> {
  using T = cloud::WalletSearchResponse;
  static constexpr std::string_view name = "WalletSearchResponse";
  static constexpr auto fields = std::tuple{
      field("rankedByModel", &T::ranked_by_model),
      field("results", &T::results),
  };
};

}  // namespace velmora::core
