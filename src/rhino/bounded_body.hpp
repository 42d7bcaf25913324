#pragma once
// An answer body collected in memory up to a limit: a declared length over
// it fails at the head, before a body byte is read, and the collection
// fails as soon as the bytes pass it; both with `too_large_text`. Only a
// 2xx answer's declared length is judged (an error page is read as it comes).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace velmora::rhino {

// Installs the head check and the body sink on `request`; the body lands in
// the returned string.
std::shared_ptr<std::string> collect_bounded_body(net::HttpRequest& request, std::uint64_t limit,
                                                  std::string_view too_large_text);

}  // namespace velmora::rhino
