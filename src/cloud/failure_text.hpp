#pragma once
// The failure vocabulary of the cloud client: the service's error body, the
// fixed texts of known server codes, the summary of an error answer without
// a usable body, and the transport categories with their names and texts.
// Every text built here is free of URLs and credentials.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::cloud {

// The service's JSON error body; both members optional.
struct CloudApiError {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// Fails when `body` is not one JSON object whose "error" and "message" are
// strings or null (a repeated key fails too); other keys are skipped.
core::Result<CloudApiError> deserialize_cloud_api_error(std::string_view body);

// Numbered as the front end and the records know them.
enum class CloudTransportCategory {
  timeout = 0,
  tls = 1,
  connection_reset = 2,
  connection_closed = 3,
  proxy_connect = 4,
  dns = 5,
  connect = 6,
  request = 7,
  builder = 8,
  response_body = 9,
  network = 10,
};

std::string_view category_name(CloudTransportCategory category);  // "timeout", ...
std::string_view category_text(CloudTransportCategory category);  // "请求超时", ...

// The categories after which a GET or PUT may try the next route.
bool category_allows_retry(CloudTransportCategory category);

inline constexpr std::string_view kInitializationCategoryName = "initialization";
inline constexpr std::string_view kInitializationText = "网络连接初始化失败";

// "{code}: {message}", the message replaced by the fixed text of a known code.
std::string cloud_error_message(std::string_view code, std::string_view message);

// "云端请求失败（HTTP {status}）：{summary}" with every word of the body
// passed through redact_log_secrets (and hide_token_words when a token is given).
std::string describe_cloud_network_error(long status, std::string_view body, std::string_view token_sent = {});

// One word as it may be shown: itself, or "[已隐藏]" when it holds "token",
// "api_key", "authorization", "http://" or "https://" (ASCII case ignored).
std::string redact_log_secrets(std::string_view word);

// A whole text with redact_log_secrets applied word by word, the word after
// "Bearer" hidden and any word holding `token_sent` hidden. White space runs
// become single spaces.
std::string redact_text(std::string_view text, std::string_view token_sent = {});

// The error text of an answer with a status outside 200..299.
std::string cloud_error_from_answer(long status, std::string_view body, std::string_view token_sent = {});

// "{code}: {method} {text}；凭证和请求地址已隐藏", code "music_not_submitted"
// when `music_unsent`, else "cloud_unavailable".
std::string transport_failure_message(bool music_unsent, std::string_view method, std::string_view category_text);

inline constexpr std::string_view kInvalidRequestText = "cloud_invalid_request: 请求内容格式无效";

}  // namespace velmora::cloud
