/*
 * Builds AWS Signature Version 4 values from text the caller already holds, keeping no state
 * between calls. sign_sigv4 normalises the headers, assembles the canonical request, hashes it
 * into the string to sign, and signs that with the key from sigv4_signing_key. Date, region and
 * service go into both the key and the credential scope, so both must come from the same inputs.
 * No header is added here: the caller passes every one to be signed, and splits and encodes an
 * object key beforehand with object_key_segments and s3_object_path.
 */
#include "cloud/s3_signing.hpp"

#include <algorithm>

#include "core/bytes.hpp"
#include "core/clock.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"

namespace velmora::cloud {
namespace {

// Trimmed, with every inner run of blanks (spaces and tabs) cut to one space.
std::string canonical_header_value(std::string_view value) {
  std::string out;
  bool in_blank = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      in_blank = true;
      continue;
    }
    // A blank run is only remembered, then written before the next other character, so leading and
    // trailing runs vanish: "  a \t b " gives "a b".
    if (in_blank && !out.empty()) out += ' ';
    in_blank = false;
    out += c;
  }
  return out;
}

core::Sha256Digest hmac_text(std::span<const std::uint8_t> key, std::string_view message) {
  return core::hmac_sha256(key, core::byte_span(message));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return core::to_hex_lower(core::sha256(core::byte_span(bytes))); }

core::Sha256Digest sigv4_signing_key(std::string_view secret_access_key, std::string_view date_stamp,
                                     std::string_view region, std::string_view service) {
  const std::string first_key = "AWS4" + std::string(secret_access_key);
  const auto date_key = hmac_text(core::byte_span(first_key), date_stamp);
  // Each digest is the key of the next step, so the order of the steps is part of the result.
  const auto region_key = hmac_text(date_key, region);
  const auto service_key = hmac_text(region_key, service);
  return hmac_text(service_key, "aws4_request");
}

std::optional<std::vector<std::string>> object_key_segments(std::string_view key) {
  std::vector<std::string> segments;
  while (true) {
    const auto slash = key.find('/');
    const std::string_view segment = key.substr(0, slash);
    // An empty key, a leading or trailing '/' and "a//b" all end here, because each leaves an
    // empty segment.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) return segments;
    key.remove_prefix(slash + 1);
  }
}

std::string s3_object_path(std::span<const std::string> segments) {
  std::string path;
  // Encoding segment by segment keeps the separators literal: {"a b", "c"} gives "/a%20b/c".
  for (const auto& segment : segments) path += "/" + core::percent_encode(segment, core::PercentEncodeSet::unreserved);
  return path.empty() ? "/" : path;
}

SigV4Signature sign_sigv4(const SigV4Request& request, const SigV4Credentials& credentials) {
  std::vector<SigV4Header> named;
  named.reserve(request.headers.size());
  for (const auto& header : request.headers) {
    named.push_back({core::ascii_lower(header.name), canonical_header_value(header.value)});
  }
  // Sorted by name, repeated names keeping the order their values were given.
  std::ranges::stable_sort(named, {}, &SigV4Header::name);
  std::vector<SigV4Header> headers;
  for (auto& header : named) {
    // Sorting has put equal names side by side, so comparing with the last merged header finds
    // every repeat.
    if (!headers.empty() && headers.back().name == header.name) {
      headers.back().value += "," + header.value;
    } else {
      headers.push_back(std::move(header));
    }
  }

  SigV4Signature out;
  std::string canonical_headers;
  for (const auto& header : headers) {
    canonical_headers += header.name + ":" + header.value + "\n";
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += header.name;
  }
  // With headers given, canonical_headers already ends with a line feed; the extra one makes the
  // blank line the format wants before the signed names. An empty query still keeps its line.
  out.canonical_request = std::string(request.method) + "\n" + std::string(request.canonical_uri) + "\n" +
                          std::string(request.canonical_query) + "\n" + canonical_headers + "\n" +
                          out.signed_headers + "\n" + std::string(request.payload_hash);

  const std::string_view date_stamp = request.timestamp.substr(0, 8);
  out.credential_scope = std::string(date_stamp) + "/" + std::string(credentials.region) + "/" +
                         std::string(credentials.service) + "/aws4_request";
  out.string_to_sign = std::string(kSigV4Algorithm) + "\n" + std::string(request.timestamp) + "\n" +
                       out.credential_scope + "\n" + sha256_hex(out.canonical_request);

  const auto key = sigv4_signing_key(credentials.secret_access_key, date_stamp, credentials.region,
                                     credentials.service);
  out.signature = core::to_hex_lower(hmac_text(key, out.string_to_sign));
  out.authorization = std::string(kSigV4Algorithm) + " Credential=" + std::string(credentials.access_key_id) + "/" +
                      out.credential_scope + ", SignedHeaders=" + out.signed_headers + ", Signature=" + out.signature;
  return out;
}

std::string sigv4_timestamp(std::int64_t unix_millis) {
  // "2026-12-16T21:13:42+00:00" without its separators and offset.
  const std::string rfc3339 = core::format_rfc3339_utc_seconds(unix_millis);
  std::string out;
  // The first 19 characters end with the seconds; the example becomes "20261216T211342" before the
  // "Z" is added.
  for (const char c : std::string_view(rfc3339).substr(0, 19)) {
    if (c != '-' && c != ':') out += c;
  }
  return out + "Z";
}

}  // namespace velmora::cloud
