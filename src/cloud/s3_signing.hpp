#pragma once
// AWS Signature Version 4 for S3-compatible object stores: the canonical
// request, the string to sign, the derived signing key and the Authorization
// value, written once so every bucket client (and the loopback bucket of the
// tests, which checks signatures) computes them the same way.
//
// The canonical form follows the AWS description: header names lower-cased,
// values trimmed with inner runs of blanks collapsed, a name given more than
// once written once with its values joined by commas in the order given,
// headers sorted by name, each line ending with a line feed; the canonical URI
// and query are taken as the caller sends them (already encoded; an object
// path comes from s3_object_path, so what is sent is what is signed).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kSigV4Algorithm = "AWS4-HMAC-SHA256";

struct SigV4Credentials {
  std::string_view access_key_id;
  std::string_view secret_access_key;
  std::string_view region;   // "auto" for R2
  std::string_view service;  // "s3"
};

struct SigV4Header {
  std::string name;
  std::string value;
};

struct SigV4Request {
  std::string_view method;
  std::string_view canonical_uri;    // the path as sent, "/" at least
  std::string_view canonical_query;  // as sent, "" without one
  std::vector<SigV4Header> headers;  // every header that is signed
  std::string_view payload_hash;     // lower-case hex SHA-256 of the body
  std::string_view timestamp;        // "20130524T000000Z"; its first 8 digits date the scope
};

struct SigV4Signature {
  std::string canonical_request;
  std::string credential_scope;  // "20130524/us-east-1/s3/aws4_request"
  std::string string_to_sign;
  std::string signed_headers;  // "host;x-amz-content-sha256;x-amz-date"
  std::string signature;       // lower-case hex
  std::string authorization;   // the Authorization header's value
};

SigV4Signature sign_sigv4(const SigV4Request& request, const SigV4Credentials& credentials);

// HMAC chain "AWS4" + secret -> date -> region -> service -> "aws4_request".
core::Sha256Digest sigv4_signing_key(std::string_view secret_access_key, std::string_view date_stamp,
                                     std::string_view region, std::string_view service);

// "YYYYMMDDTHHMMSSZ" in UTC for milliseconds since 1970 (seconds truncated).
std::string sigv4_timestamp(std::int64_t unix_millis);

// An object key (or a bucket name) as the segments between its '/'s, each
// kept as data; none when a segment is empty, "." or "..", which a server
// would read as path syntax and so address another object or bucket.
std::optional<std::vector<std::string>> object_key_segments(std::string_view key);

// "/" followed by the segments joined with "/", each percent-encoded with
// RFC 3986's unreserved set (upper-case hex): the path AWS clients send and
// sign for an S3 object, so a store that checks signatures the standard way
// computes the same canonical URI from it.
std::string s3_object_path(std::span<const std::string> segments);

// 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora::cloud
