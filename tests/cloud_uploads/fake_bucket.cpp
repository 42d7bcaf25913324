/*
 * Each request the loopback server receives goes to serve, which splits the Authorization header
 * into key id, scope, signed header names and signature, then rebuilds the signature with
 * signature_of and compares the two. A mismatch is counted and answered with 403. A request that
 * passes goes first to the script, if one is set, and then to the object map, where PUT and DELETE
 * act. The script, the map and the refusal count share one mutex, because tests read them while
 * the server may be answering.
 */
#include "fake_bucket.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

namespace velmora::test {
namespace {

// Everything below recomputes Signature Version 4 from the request as it
// arrived, the way S3-style stores do, without the client's signing code: a
// client that sends one form and signs another is refused.

std::string hex(const unsigned char* bytes, std::size_t size) {
  // Lower case matters: the digests are compared as text, so 0xAF must come out as "af". The high
  // half of each byte goes first.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the raw digest bytes, not hex, because signature_of feeds each result back in as the
// next key. The bytes may include zeros, so the string is built with an explicit size.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &size);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Returns -1 for a character that is no hex digit, which percent_decoded uses to tell a real
// escape from a stray percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is kept as it stands: "%2F" becomes "/", while "%2" and
    // "%zz" pass through unchanged. A plus sign is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// AWS's UriEncode: unreserved bytes kept, every other byte as %XX upper case.
std::string uri_encoded(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The cast to unsigned char keeps the table index within 0 to 15; a negative char shifted
      // right would index before the table. The byte 0xC3 gives "%C3".
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
  }
  return out;
}

// Empty pieces are kept, so the result has at least one element: "a;b" gives a and b, "a//b" gives
// a, an empty string and b, and empty text gives one empty string.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Trimmed, inner runs of blanks cut to one space.
std::string collapsed(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      // Blanks before the first other character are dropped because out is still empty, so at most
      // one space can be left at the end: "  a \t b " becomes "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "AWS4-HMAC-SHA256 Credential=AK/20260101/auto/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
struct ParsedAuthorization {
  std::string access_key_id;
  std::string scope;  // date/region/service/aws4_request
  std::string date;
  std::vector<std::string> signed_headers;
  std::string signature;
};

// Takes the text after the first occurrence of name up to the next comma, or to the end when no
// comma follows, as with a signature that comes last. The name must include its equals sign.
std::optional<std::string> field(std::string_view text, std::string_view name) {
  const auto at = text.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + name.size());
  return std::string(rest.substr(0, rest.find(',')));
}

std::optional<ParsedAuthorization> parse_authorization(std::string_view value) {
  if (!value.starts_with("AWS4-HMAC-SHA256 ")) return std::nullopt;
  const auto credential = field(value, "Credential=");
  const auto signed_headers = field(value, "SignedHeaders=");
  const auto signature = field(value, "Signature=");
  if (!credential || !signed_headers || !signature) return std::nullopt;
  const auto scope = split(*credential, '/');
  // The credential must split into exactly key id, date, region, service and the fixed ending, so
  // a key id that itself contains a slash is refused.
  if (scope.size() != 5 || scope[4] != "aws4_request") return std::nullopt;
  // The scope is what remains after the key id and its slash: for
  // "AK/20260101/auto/s3/aws4_request" the substring starts at 3 and gives
  // "20260101/auto/s3/aws4_request".
  return ParsedAuthorization{scope[0], credential->substr(scope[0].size() + 1), scope[1], split(*signed_headers, ';'),
                             *signature};
}

// The decoded segments of a request path ("/bucket/a%2Fb" -> bucket, a/b).
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  // The path is split before it is decoded, so an escaped slash stays inside its segment. The path
  // must not be empty, since substr(1) drops its leading slash and throws when there is none.
  for (const auto& raw : split(path.substr(1), '/')) segments.push_back(percent_decoded(raw));
  return segments;
}

ScriptedResponse refusal() {
  return {403, {{"Content-Type", "application/xml"}}, "<Error><Code>SignatureDoesNotMatch</Code></Error>", {}, {}};
}

}  // namespace

std::string FakeBucket::signature_of(const RecordedRequest& request, std::string_view secret,
                                     const std::vector<std::string>& signed_headers, std::string_view scope,
                                     std::string_view timestamp) {
  std::string canonical_uri;
  // Decoding and encoding again brings each segment to one canonical spelling: "%7E" and "~" both
  // end up as "~", and a lower case "%2f" becomes "%2F".
  for (const auto& segment : path_segments(request.path)) canonical_uri += "/" + uri_encoded(segment);
  if (canonical_uri.empty()) canonical_uri = "/";
  std::string canonical_headers;
  for (const auto& name : signed_headers) {
    std::string joined;
    for (const auto& [key, value] : request.headers) {
      // Names in signed_headers must already be lower case, because the received name is lowered
      // and the listed one is not.
      if (lower(key) != name) continue;
      if (!joined.empty()) joined += ',';
      joined += collapsed(value);
    }
    canonical_headers += name + ":" + joined + "\n";
  }
  std::string signed_list;
  for (const auto& name : signed_headers) signed_list += (signed_list.empty() ? "" : ";") + name;
  // S3 signs the hash its header states (checked against the body apart);
  // other services the body's own.
  const std::string* stated_hash = request.header("x-amz-content-sha256");
  // Each canonical header ends in a newline, so the one added after them makes the blank line that
  // separates them from the signed list: "host:h\n", then "\n", then "host".
  const std::string canonical_request = request.method + "\n" + canonical_uri + "\n" + request.query + "\n" +
                                        canonical_headers + "\n" + signed_list + "\n" +
                                        (stated_hash ? *stated_hash : sha256_hex(request.body));
  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(timestamp) + "\n" + std::string(scope) + "\n" +
                                     sha256_hex(canonical_request);
  const auto parts = split(scope, '/');
  std::string key = "AWS4" + std::string(secret);
  // Derives the signing key by chaining: "AWS4" plus the secret keys the HMAC of the date, whose
  // result keys the region, then the service, then "aws4_request".
  for (const auto& part : parts) key = hmac(key, part);
  const std::string signature = hmac(key, string_to_sign);
  return hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

FakeBucket::FakeBucket(std::string access_key_id, std::string secret_access_key)
    : access_key_id_(std::move(access_key_id)), secret_access_key_(std::move(secret_access_key)) {
  // The handler captures this. server_ is the last member declared, so it is destroyed before the
  // mutex, script and map that serve uses.
  server_.route("*", "*", [this](const RecordedRequest& request) { return serve(request); });
}

void FakeBucket::script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::map<std::string, std::string> FakeBucket::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

std::size_t FakeBucket::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

ScriptedResponse FakeBucket::serve(const RecordedRequest& request) {
  const std::string* authorization = request.header("authorization");
  const std::string* date = request.header("x-amz-date");
  const std::string* payload_hash = request.header("x-amz-content-sha256");
  const auto parsed = authorization ? parse_authorization(*authorization) : std::nullopt;
  const std::string body_hash = sha256_hex(request.body);
  // The order of the tests matters: the three pointers and the parsed header are checked before
  // they are dereferenced. The timestamp must fall on the scope's day, as "20260101T120000Z" does
  // for "20260101", and each signed header must be present, since signature_of would otherwise
  // sign an empty value for it.
  const bool valid = parsed && date && payload_hash && parsed->access_key_id == access_key_id_ &&
                     date->starts_with(parsed->date) && *payload_hash == body_hash &&
                     std::ranges::all_of(parsed->signed_headers,
                                         [&](const std::string& name) { return request.header(name) != nullptr; }) &&
                     signature_of(request, secret_access_key_, parsed->signed_headers, parsed->scope, *date) ==
                         parsed->signature;
  // Taken after the hashing, which touches no guarded state, and held while the script runs. A
  // script must therefore not call script, objects or refused on this bucket, as the mutex is not
  // recursive.
  std::lock_guard lock(mutex_);
  if (!valid) {
    ++refused_;
    return refusal();
  }
  if (script_) {
    // An empty optional from the script means the request is carried out as usual.
    if (auto scripted = script_(request)) return *scripted;
  }
  std::string key;
  for (const auto& segment : path_segments(request.path)) key += "/" + segment;
  if (request.method == "PUT") {
    objects_[key] = request.body;
    return {200, {}, "", {}, {}};
  }
  if (request.method == "DELETE") {
    // Erasing a key that is not stored does nothing, so such a DELETE also gets 204.
    objects_.erase(key);
    return {204, {}, "", {}, {}};
  }
  return {405, {}, "", {}, {}};
}

}  // namespace velmora::test
