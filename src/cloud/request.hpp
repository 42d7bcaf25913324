#pragma once
// The one request procedure every cloud call goes through.
//
// send_cloud_request is the transport layer: the client pair of the request
// (net::shared_async_clients), the route order (a proxy the user stored is
// tried before the direct route, a proxy from the system or the environment
// after it), the common headers, at most one fallback, the diagnostics
// records and the "[cloud_transport]" console lines. Callers that read the
// answer themselves (model catalog, video task status, uploads) use it
// directly; the executors below read and decode the answer for everyone else.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/failure_text.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/http_types.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

using Seconds = std::chrono::seconds;

inline constexpr std::string_view kMusicSubmissionPath = "/v1/ai/music/generations";
inline constexpr std::string_view kImageGenerationPath = "/v1/ai/images/generations";
inline constexpr Seconds kAuthPostLimit{20};
// An answer on the first route faster than this writes no cloud_http_response.
inline constexpr Seconds kSlowAnswer{3};
// The largest answer body, counted after content decoding, that any cloud
// request accepts: an image generation's answer carries up to four images,
// which may come as data URLs as large as the 12,000,000-byte references a
// request may send; 64 MiB leaves room for them. Reading stops at the bound
// and the answer counts as unreadable ("cloud_invalid_response: ...").
inline constexpr std::uint64_t kMaxCloudAnswerBytes = std::uint64_t{64} * 1024 * 1024;

struct CloudRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE"
  std::string path;            // "/v1/..." (a query allowed), appended to cloud_api_base
  std::optional<std::string> access_token;  // sent as "Authorization: Bearer <token>"
  std::optional<core::Json> body;           // sent as JSON, keys in ascending byte order
  // The whole request until its body is read, per route. Clients are built for
  // it as it stands (tests use fractions of a second); executors pass whole seconds.
  std::chrono::milliseconds limit{30'000};
  // Set for the music submission only ("music_generate" and the compact body size):
  // the stricter fallback rule, musicSubmissionUnsent and the console lines.
  std::optional<std::string> operation_label;
  std::optional<std::uint64_t> upload_bytes;
};

// What the reference uploads ask of the procedure beyond a cloud call.
struct CloudSendOptions {
  // The operation name of the diagnostics records in place of the path's
  // (a reference upload names its ticket, share and signed PUT itself).
  std::optional<std::string> operation_name;
  // A request that leaves the cloud API (the signed PUT to a storage
  // address): sent to this whole address over the same routes, with none of
  // the cloud's own headers (no token, version or protocol header); the
  // request's path is then ignored.
  std::optional<std::string> absolute_url;
  // Sent as given, in place of a JSON body; headers are added as they stand.
  std::optional<std::string> raw_body;
  net::HttpHeaders extra_headers;
};

// An HTTP answer, whatever its status. The body was read by the client; when
// reading it failed, `body_error` holds why (the status and head are real).
struct CloudAnswer {
  long status = 0;
  net::HttpHeaders headers;
  std::string url;   // the final URL; never shown to the user
  std::string body;
  std::optional<net::HttpError> body_error;
  std::string operation;  // the operation name the records used
  std::optional<std::string> token_sent;
  std::chrono::steady_clock::time_point answered_at{};  // when the answer came back
};

struct CloudTransportFailure {
  // Nothing: the clients could not be built ("initialization").
  std::optional<CloudTransportCategory> category;
  bool second_attempt = false;
  bool music_submission_unsent = false;
};

using CloudSendResult = std::expected<CloudAnswer, CloudTransportFailure>;

CloudSendResult send_cloud_request(const shell::AppHandle& app, const CloudRequest& request);
CloudSendResult send_cloud_request(const shell::AppHandle& app, const CloudRequest& request,
                                   const CloudSendOptions& options);

// The user text of a transport failure of a request with `method`.
std::string transport_failure_text(std::string_view method, const CloudTransportFailure& failure);

// The operation name of a path (query ignored): "image_generate", "task_status", ...
std::string_view cloud_route_name(std::string_view path);

// Writes "cloud_response_failure" for an answer whose body could not be read.
void classify_cloud_failure(const shell::AppHandle& app, long status, std::string_view operation,
                            const net::HttpError& error);

// POST with a JSON object body (keys written in ascending byte order,
// recursively, whatever order the caller built them in). Answers the 2xx body
// parsed as one JSON value, or the error text ("code: message") of the
// failure vocabulary. A 2xx body that is not JSON gives
// invalid_cloud_answer_text(). Music submissions (path exactly
// /v1/ai/music/generations) get the stricter handling; the image-generation
// path gets its timing line.
core::Result<core::Json> execute_cloud_post(const shell::AppHandle& app, std::string_view path,
                                            std::string_view access_token, const core::Json& body,
                                            Seconds limit);
// GET; the time limit follows from the path (900 s music look-ups, 60 s
// canvas-layer look-ups, 30 s otherwise).
core::Result<core::Json> execute_cloud_get(const shell::AppHandle& app, std::string_view path,
                                           std::string_view access_token);
Seconds cloud_get_limit(std::string_view path);

// The two login POSTs: no token, 20 s, the login texts, and the answer's Date
// header put into a 2xx object answer as "__clientServerTime" (null without one).
core::Result<core::Json> execute_cloud_auth_post(const shell::AppHandle& app, std::string_view path,
                                                 const core::Json& body);

// "cloud_invalid_response: 额度服务器返回格式无效": what a caller answers when a
// 2xx JSON value does not read as its answer record (a record is never used in part).
std::string invalid_cloud_answer_text();
// "cloud_invalid_response: 授权服务器返回格式无效", the same for the login requests.
std::string invalid_auth_answer_text();

// One id as one percent-encoded path segment (every byte outside unreserved
// ASCII encoded, so ':' is %3A); refuses an empty id or one made only of dots
// (it would move the path elsewhere).
core::Result<std::string> cloud_path_segment(std::string_view id);

}  // namespace velmora::cloud
