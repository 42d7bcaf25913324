#include "cloud/web_search_request.hpp"

#include "cloud/request.hpp"
#include "core/random.hpp"

namespace velmora::cloud {

core::Json wallet_search_body(const shell::AppHandle& app, std::string_view query,
                              const std::optional<std::string>& source_domain) {
  core::Json body = {
      {"clientRequestId", app.random().hex(16)},
      {"limit", kWebSearchHitLimit},
      {"query", query},
  };
  if (source_domain) body["sourceDomain"] = *source_domain;
  return body;
}

core::Result<WalletSearchResponse> post_wallet_web_search(const shell::AppHandle& app, std::string_view path,
                                                          std::string_view access_token, const core::Json& body,
                                                          std::chrono::seconds limit) {
  auto answer = execute_cloud_post(app, path, access_token, body, limit);
  VELMORA_TRY(answer);
  auto hits = core::decode_json<WalletSearchResponse>(*answer);
  if (!hits) return core::fail(invalid_cloud_answer_text());
  return hits;
}

}  // namespace velmora::cloud
