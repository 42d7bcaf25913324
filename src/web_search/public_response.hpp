#pragma once
// The answer of one guarded GET as the transfer hands it on: status, headers
// as received, the address that answered and the body as far as it was
// taken, and the bounded read of that body. The transfer makes it, the head
// checks and the DNS fallback read it, the fetcher follows its redirects; a
// body error is only ever reported when the bytes asked for were not there.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/url.hpp"

namespace velmora::web_search {

// 301, 302, 303, 307 and 308: the statuses a fetch follows.
bool is_redirect_status(long status);

struct PublicResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  core::Url url;  // the address that answered
  // The body as far as it was taken: at most the fetch's body limit plus one
  // byte (so a reader can tell "longer than the limit"), nothing for a
  // redirect status.
  std::string body;
  bool body_cut = false;              // the transfer stopped at the limit
  std::optional<std::string> body_error;  // the transfer broke off in the body
};

// Every header named `name` (ASCII case ignored), in order.
std::vector<std::string_view> header_values(const PublicResponse& response, std::string_view name);

struct LimitedBody {
  std::string bytes;
  bool truncated = false;  // the body went on beyond the limit
};

// At most `limit` bytes of the body, or "读取网页正文失败：{error}" when the
// transfer broke off before them.
core::Result<LimitedBody> read_limited_body(const PublicResponse& response, std::size_t limit);
// The same read under the name the reference-picture code knows it by.
inline core::Result<LimitedBody> send_public_request(const PublicResponse& response, std::size_t limit) {
  return read_limited_body(response, limit);
}

// "{message}：{error}" followed by ": {cause}" for each cause.
std::string format_error_chain(std::string_view message, std::string_view error,
                               const std::vector<std::string>& causes = {});

}  // namespace velmora::web_search
