/*
 * Reads a finished PublicResponse without changing it: status test, header lookup, bounded body
 * and error text, where read_limited_body words its failure through format_error_chain.
 */
#include "web_search/public_response.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace velmora::web_search {

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The views point into response.headers, so they must not outlive the response.
std::vector<std::string_view> header_values(const PublicResponse& response, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : response.headers)
    if (core::equals_ignore_ascii_case(key, name)) values.push_back(value);
  return values;
}

std::string format_error_chain(std::string_view message, std::string_view error,
                               const std::vector<std::string>& causes) {
  std::string text = std::string(message) + "：" + std::string(error);
  for (const auto& cause : causes) text += ": " + cause;
  return text;
}

core::Result<LimitedBody> read_limited_body(const PublicResponse& response, std::size_t limit) {
  LimitedBody body;
  body.bytes = response.body.substr(0, std::min(limit, response.body.size()));
  body.truncated = response.body.size() > limit;
  // A break-off counts only when the limit was not passed: with limit 10, 11 bytes held succeed as
  // truncated, while 10 bytes plus an error fail.
  if (!body.truncated && response.body_error) return core::fail(format_error_chain("读取网页正文失败", *response.body_error));
  return body;
}

}  // namespace velmora::web_search
