#pragma once
// The parts of a bucket object URL the signer needs, read the way a
// WHATWG URL parser reads an absolute http(s) address: lower-cased host, a
// port only when it is not the scheme's default, the path with dot segments
// resolved and percent-encoded as the URL standard does (a blank becomes
// %20), the query as written, the fragment dropped.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::cloud_uploads {

struct BucketUrl {
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
  std::optional<std::uint16_t> port;  // none for the scheme's default
  std::string path;    // "/" at least
  std::string query;   // without "?"

  // host, or host ":" port.
  std::string host_value() const;
  std::string href() const;
};

// Errors are the parser's descriptions ("relative URL without a base", ...).
core::Result<BucketUrl> parse_bucket_url(std::string_view text);

}  // namespace velmora::cloud_uploads
