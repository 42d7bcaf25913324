#pragma once
// A loopback S3-compatible bucket: PUT stores an object, DELETE removes it,
// and every request must carry a Signature Version 4 Authorization that the
// bucket computes again from the request as it arrived, the way S3-style
// stores do and with code of its own (each path segment decoded and encoded
// again with RFC 3986's unreserved set, repeated headers joined with commas,
// its own copy of the secret). A wrong key id, secret, payload hash, path form
// or signed header is refused with 403 SignatureDoesNotMatch.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support_net/loopback_http_server.hpp"

namespace velmora::test {

class FakeBucket {
 public:
  FakeBucket(std::string access_key_id, std::string secret_access_key);

  // "http://127.0.0.1:<port>", the endpoint a configuration names.
  std::string endpoint() const { return server_.origin(); }

  // Consulted for every correctly signed request before it is carried out;
  // an answer given here replaces the bucket's own (the object is untouched).
  using Script = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
  void script(Script script);

  // The signature the bucket expects for `request`, signed with `secret`
  // over `signed_headers` (lower case, in order) within `scope`
  // ("20150830/us-east-1/service/aws4_request") at `timestamp`.
  static std::string signature_of(const RecordedRequest& request, std::string_view secret,
                                  const std::vector<std::string>& signed_headers, std::string_view scope,
                                  std::string_view timestamp);

  // Stored objects by their decoded path ("/bucket/key", each segment as data).
  std::map<std::string, std::string> objects() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Requests refused for their signature.
  std::size_t refused() const;

 private:
  ScriptedResponse serve(const RecordedRequest& request);

  std::string access_key_id_;
  std::string secret_access_key_;
  mutable std::mutex mutex_;
  Script script_;
  std::map<std::string, std::string> objects_;
  std::size_t refused_ = 0;
  LoopbackHttpServer server_;
};

}  // namespace velmora::test
