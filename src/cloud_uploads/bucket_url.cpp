/*
 * Splits an absolute URL into scheme, host, port, path and query, and can write those parts back
 * as text. parse_bucket_url cuts from the outside in: scheme first, then fragment and query, then
 * authority and path, which normalise_path resolves and encodes. A scheme other than http or https
 * without "//" succeeds with an empty host and its path as written, so a caller that needs a host
 * must check for it.
 */
#include "cloud_uploads/bucket_url.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace velmora::cloud_uploads {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The URL standard's path percent-encode set.
bool needs_path_encoding(unsigned char c) {
  // '%' is not in the set, so an escape already in the text, such as "%20", passes through and is
  // not encoded twice.
  return c <= 0x20 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    // Where char is signed, a byte above 0x7F would be negative and index kHex out of range
    // without this cast. The two bytes of "é" become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (needs_path_encoding(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string normalise_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // Skipping the leading slash keeps "/a" to the one segment "a" instead of an empty one followed
  // by "a".
  if (raw.starts_with('/')) start = 1;
  while (true) {
    const std::size_t end = raw.find('/', start);
    const std::string_view segment = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    const std::string lower = core::ascii_lower(segment);
    // Escaped dots count as dots, and the lower-cased copy lets "%2E" match too.
    if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      // An empty last segment keeps the trailing slash: "/a/b/.." drops "b" and gives "/a/". With
      // nothing left to drop, ".." stays at the root.
      if (last) segments.emplace_back();
    } else if (lower == "." || lower == "%2e") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode_path_segment(segment));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

}  // namespace

std::string BucketUrl::host_value() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string BucketUrl::href() const {
  return scheme + "://" + host_value() + path + (query.empty() ? std::string() : "?" + query);
}

core::Result<BucketUrl> parse_bucket_url(std::string_view text) {
  text = core::trim_unicode(text);
  const auto colon = text.find(':');
  // The tests on colon come first, so text[0] is read only when the text is not empty.
  if (colon == std::string_view::npos || colon == 0 || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) ||
      !std::ranges::all_of(text.substr(0, colon), is_scheme_char)) {
    return core::fail("relative URL without a base");
  }
  BucketUrl url;
  url.scheme = core::ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  const bool special = url.scheme == "http" || url.scheme == "https";
  // Declared outside the block because rest becomes a view into it and is used until the end of
  // the function.
  std::string own;
  if (special) {
    own = std::string(rest);
    std::ranges::replace(own, '\\', '/');
    rest = own;
  }
  // The fragment goes before the query is looked for, since a '?' after '#' belongs to the
  // fragment.
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    url.query = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }
  if (!special && !rest.starts_with("//")) {
    url.path = std::string(rest);
    return url;  // no host
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  const std::string_view raw_path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  // User information is dropped, up to the last '@': "user@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed IPv6 host has colons of its own, so the search starts at the bracket's end:
  // "[::1]:9000" gives host "[::1]" and port 9000.
  const auto port_colon = authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host.empty()) return core::fail("empty host");
  if (host.find_first_of(" <>^|%") != std::string_view::npos) return core::fail("invalid domain character");
  url.host = core::ascii_lower(host);
  if (!port_text.empty()) {
    std::uint32_t port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return core::fail("invalid port number");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the number cannot overflow however long the text is.
      if (port > 65535) return core::fail("invalid port number");
    }
    const std::uint32_t standard = url.scheme == "https" ? 443 : url.scheme == "http" ? 80 : 0;
    if (port != standard) url.port = static_cast<std::uint16_t>(port);
  }
  url.path = normalise_path(raw_path);
  return url;
}

}  // namespace velmora::cloud_uploads
