/*
 * Equips a request with two callbacks that share one limit: the head callback judges the declared
 * length and the sink appends chunks to a shared string. The sink holds its own reference to that
 * string, so it stays valid even if the caller drops the returned pointer.
 */
#include "rhino/bounded_body.hpp"

#include <charconv>

namespace velmora::rhino {

std::shared_ptr<std::string> collect_bounded_body(net::HttpRequest& request, std::uint64_t limit,
                                                  std::string_view too_large_text) {
  auto body = std::make_shared<std::string>();
  // Copied because the callbacks run later, when the caller's view may be gone.
  const std::string text(too_large_text);
  request.on_head = [limit, text](long status, const net::HttpHeaders& headers) -> core::Result<void> {
    if (status < 200 || status > 299) return {};
    if (const auto* length = net::find_header(headers, "content-length")) {
      std::uint64_t declared = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
      // A length that is not entirely a number is ignored here; the sink still enforces the limit.
      if (error == std::errc() && end == length->data() + length->size() && declared > limit) return core::fail(text);
    }
    return {};
  };
  request.body_sink = [body, limit, text](std::string_view chunk) -> core::Result<void> {
    // Compares with the room left instead of adding sizes, which could overflow: with limit 10 and
    // 8 bytes held, a chunk of 2 passes and one of 3 fails.
    if (chunk.size() > limit - std::min<std::uint64_t>(limit, body->size())) return core::fail(text);
    body->append(chunk);
    return {};
  };
  return body;
}

}  // namespace velmora::rhino
