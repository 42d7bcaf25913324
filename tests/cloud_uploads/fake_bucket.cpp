#include "fake_bucket.hpp"

#include "cloud/s3_signing.hpp"

namespace velmora::test {
namespace {

// "AWS4-HMAC-SHA256 Credential=AK/20260101/auto/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
struct ParsedAuthorization {
  std::string access_key_id;
  std::string date;
  std::string region;
  std::string service;
  std::vector<std::string> signed_headers;
  std::string signature;
};

std::optional<std::string> field(std::string_view text, std::string_view name) {
  const auto at = text.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + name.size());
  return std::string(rest.substr(0, rest.find(',')));
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<ParsedAuthorization> parse_authorization(std::string_view value) {
  if (!value.starts_with("AWS4-HMAC-SHA256 ")) return std::nullopt;
  const auto credential = field(value, "Credential=");
  const auto signed_headers = field(value, "SignedHeaders=");
  const auto signature = field(value, "Signature=");
  if (!credential || !signed_headers || !signature) return std::nullopt;
  const auto scope = split(*credential, '/');
  if (scope.size() != 5 || scope[4] != "aws4_request") return std::nullopt;
  return ParsedAuthorization{scope[0], scope[1], scope[2], scope[3], split(*signed_headers, ';'), *signature};
}

ScriptedResponse refusal() {
  return {403, {{"Content-Type", "application/xml"}}, "<Error><Code>SignatureDoesNotMatch</Code></Error>", {}, {}};
}

}  // namespace

FakeBucket::FakeBucket(std::string access_key_id, std::string secret_access_key)
    : access_key_id_(std::move(access_key_id)), secret_access_key_(std::move(secret_access_key)) {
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
  bool valid = parsed && date && payload_hash && parsed->access_key_id == access_key_id_ &&
               date->starts_with(parsed->date) && *payload_hash == cloud::sha256_hex(request.body);
  if (valid) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    cloud::SigV4Request again{request.method, path, request.query, {}, *payload_hash, *date};
    for (const auto& name : parsed->signed_headers) {
      const std::string* value = request.header(name);
      if (value == nullptr) {
        valid = false;
        break;
      }
      again.headers.push_back({name, *value});
    }
    valid = valid && cloud::sign_sigv4(again, {access_key_id_, secret_access_key_, parsed->region, parsed->service})
                             .signature == parsed->signature;
  }
  std::lock_guard lock(mutex_);
  if (!valid) {
    ++refused_;
    return refusal();
  }
  if (script_) {
    if (auto scripted = script_(request)) return *scripted;
  }
  if (request.method == "PUT") {
    objects_[request.path] = request.body;
    return {200, {}, "", {}, {}};
  }
  if (request.method == "DELETE") {
    objects_.erase(request.path);
    return {204, {}, "", {}, {}};
  }
  return {405, {}, "", {}, {}};
}

}  // namespace velmora::test
