/*
 * Carries out the cloud calls: one transport function sends a request over at most two routes, and
 * a shared executor turns the answer into JSON or an error text for the user. The POST, GET and
 * login wrappers only fill in an ExecutorCall; execute builds the request, lets send_cloud_request
 * choose routes and write records, then checks the body read, the status and the JSON in that
 * order. Any HTTP status counts as an answer, so only a failure without a response head can lead
 * to the second route. Music submissions follow stricter fallback rules.
 */
#include "cloud/request.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "cloud/api_base.hpp"
#include "cloud/records.hpp"
#include "cloud/server_time.hpp"
#include "cloud/session_cache.hpp"
#include "cloud/transport_error.hpp"
#include "context/application_context.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/client_builders.hpp"
#include "net/network_error.hpp"
#include "net/proxy_setting.hpp"
#include "shell/app_options.hpp"

namespace velmora::cloud {
namespace {

using std::chrono::steady_clock;

// One way to reach the service. The flag goes into the route label and into how a failure is
// classified; it does not configure the client.
struct CloudRoute {
  net::SharedAsyncClient client;
  bool proxy = false;
};

std::string_view route_label(const CloudRoute& route) { return route.proxy ? "proxy" : "direct"; }

// A proxy the user stored goes first; one that only the system or the
// environment names goes after the direct route.
std::vector<CloudRoute> cloud_routes(const shell::AppHandle& app, const net::AsyncClientPair& pair) {
  const bool stored = !core::trim_unicode(net::read_network_proxy_setting(app.options().app_data_dir)).empty();
  // The pair holds a separate direct client only while some proxy is in effect; without one,
  // primary itself is the direct route, so a stored setting alone does not make the label "proxy".
  const bool proxy_in_effect = pair.direct != nullptr;
  if (stored) {
    std::vector<CloudRoute> routes{{pair.primary, proxy_in_effect}};
    if (pair.direct) routes.push_back({pair.direct, false});
    return routes;
  }
  if (pair.direct) return {{pair.direct, false}, {pair.primary, true}};
  return {{pair.primary, false}};
}

// Whole milliseconds, rounded down: 1.9 ms gives 1. A reversed pair gives 0, since a negative
// count cast to unsigned would become a huge number.
std::uint64_t elapsed_ms(steady_clock::time_point from, steady_clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Bytes a header value can hold: tab and visible ASCII, plus the bytes above
// 0x7F; anything else (a line break in a token) cannot be sent.
bool is_sendable_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

// The token the 401 step may act on: only for a request to the API host with
// a plain-ASCII "Bearer " value.
std::optional<std::string> token_carried(std::string_view url, std::string_view api_base,
                                         std::string_view authorization) {
  if (url_host(url) != url_host(api_base)) return std::nullopt;
  const bool plain = std::ranges::all_of(authorization, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!plain || authorization.size() <= 6 || !authorization.starts_with("Bearer ")) return std::nullopt;
  return std::string(authorization.substr(7));
}

// Has the shape of the client's own build failure, so a request refused before sending takes the
// same path through the loop and the records as one the client could not build.
net::HttpError build_error() {
  net::HttpError error;
  error.stage = net::NetworkStage::build_request;
  error.message = "builder error: invalid request";
  error.causes = {"invalid request"};
  return error;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

core::Json nullable(const std::optional<std::uint64_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

// Exact paths are tried before prefixes, and each prefix ends in "/", so "/v1/ai/tasks" is a
// submission while "/v1/ai/tasks/42?full=1" loses its query and becomes "task_status". The result
// views a string literal and so outlives the path.
std::string_view cloud_route_name(std::string_view path) {
  path = path.substr(0, path.find('?'));
  static constexpr std::pair<std::string_view, std::string_view> kExact[] = {
      {"/v1/ai/tasks", "task_submit"},
      {"/v1/ai/models", "chat_models"},
      {"/v1/auth/email/sync", "account_sync"},
      {"/v1/ai/images/models", "image_models"},
      {"/v1/auth/email/verify", "email_verify"},
      {"/v1/ai/reference-images", "reference_images"},
      {"/v1/auth/email/send-code", "email_send_code"},
      {"/v1/ai/music/generations", "music_generate"},
      {"/v1/ai/images/generations", "image_generate"},
      {"/v1/ai/reference-images/upload-ticket", "upload_ticket"},
  };
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"/v1/ai/tasks/", "task_status"},
      {"/v1/ai/videos/", "video_status"},
      {"/v1/ai/images/generations/by-request/", "image_status"},
      {"/v1/ai/music/generations/by-request/", "music_status"},
  };
  for (const auto& [exact, name] : kExact) {
    if (path == exact) return name;
  }
  for (const auto& [prefix, name] : kPrefixes) {
    if (path.starts_with(prefix)) return name;
  }
  return "other_cloud_request";
}

CloudSendResult send_cloud_request(const shell::AppHandle& app, const CloudRequest& request) {
  return send_cloud_request(app, request, CloudSendOptions{});
}

// Tries the routes in order and returns from inside the loop: with an answer if a response head
// came, otherwise with the failure of the last attempt made. Blocks the calling thread until then,
// and each route gets the full time limit, so a fallback can double the wait.
CloudSendResult send_cloud_request(const shell::AppHandle& app, const CloudRequest& request,
                                   const CloudSendOptions& options) {
  // The label's presence, not its text, switches on the music rules below: no followed redirects,
  // the narrow fallback and the console lines.
  const bool music = request.operation_label.has_value();
  const auto limit = std::max(request.limit, std::chrono::milliseconds(1));
  auto pair = net::shared_async_clients(app, limit, /*follow_redirects=*/!music);
  if (!pair) {
    write_cloud_record(app, "cloud_transport_failure",
                       {{"operation", "client_initialize"},
                        {"method", request.method},
                        {"category", kInitializationCategoryName}});
    // Without a client nothing was sent, so a music submission is reported as unsent.
    return std::unexpected(CloudTransportFailure{std::nullopt, false, music});
  }

  const std::string api_base = cloud_api_base(app);
  const bool outside = options.absolute_url.has_value();
  const std::string url = outside ? *options.absolute_url : api_base + request.path;
  const std::vector<CloudRoute> routes = cloud_routes(app, *pair);
  const std::string authorization = request.access_token ? "Bearer " + *request.access_token : std::string();
  // A path not starting with "/" would let the text after the base name
  // another host ("@elsewhere"): such a request is never built.
  const bool buildable = is_sendable_header_value(authorization) &&
                         (outside ? core::starts_with_ignore_ascii_case(url, "https://") ||
                                        core::starts_with_ignore_ascii_case(url, "http://")
                                  : request.path.starts_with('/'));
  const std::uint64_t upload_bytes = request.upload_bytes.value_or(0);
  // Starts true for music only and is and-ed with each attempt, so one attempt that may have
  // reached the service makes it false for good.
  bool all_unsent = music;

  net::HttpRequest http;
  http.method = request.method;
  http.url = url;
  http.max_body_bytes = kMaxCloudAnswerBytes;
  if (!outside) {
    if (request.access_token) http.headers.push_back({"Authorization", authorization});
    http.headers.push_back({"x-client-version", app.context().package.version.to_string()});
    http.headers.push_back({"x-wallet-protocol", "1"});
  }
  // A JSON body wins over raw_body if both are set. Only JSON gets a Content-Type here; a raw
  // body's type has to come through extra_headers.
  if (request.body) {
    http.headers.push_back({"Content-Type", "application/json"});
    http.body = core::write_json(*request.body, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  } else if (options.raw_body) {
    http.body = *options.raw_body;
  }
  http.headers.insert(http.headers.end(), options.extra_headers.begin(), options.extra_headers.end());
  const std::optional<std::string> token_sent =
      request.access_token && !outside ? token_carried(url, api_base, authorization) : std::nullopt;

  for (std::size_t index = 0; index < routes.size(); ++index) {
    const CloudRoute& route = routes[index];
    const int attempt = static_cast<int>(index) + 1;
    const bool has_next = index + 1 < routes.size();
    const auto started = app.clock().now_monotonic();

    // When the head arrived, for the image timing line.
    auto head_at = std::make_shared<std::optional<steady_clock::time_point>>();
    // The copy is moved into send, so the prepared request stays whole for the next route.
    net::HttpRequest sent = http;
    const core::Clock* clock = &app.clock();
    sent.on_head = [head_at, clock](long, const net::HttpHeaders&) -> core::Result<void> {
      *head_at = clock->now_monotonic();
      return {};
    };

    net::HttpResult result = buildable ? route.client->send(std::move(sent)).get() : std::unexpected(build_error());
    const bool built = !(!result && result.error().stage == net::NetworkStage::build_request);
    const std::string operation = request.operation_label ? *request.operation_label
                                  : !built                ? std::string("request_build")
                                  : options.operation_name ? *options.operation_name
                                                           : std::string(cloud_route_name(request.path));
    const auto now = app.clock().now_monotonic();
    const std::uint64_t elapsed = elapsed_ms(started, now);

    // A status in the error means the head arrived and only the body failed. The service has
    // already responded, so this is an answer with body_error set and never a reason to try the
    // next route.
    if (result || result.error().response_status != 0) {
      CloudAnswer answer;
      if (result) {
        answer.status = result->status;
        answer.headers = std::move(result->headers);
        answer.url = std::move(result->url);
        answer.body = std::move(result->body);
      } else {
        answer.status = result.error().response_status;
        answer.headers = result.error().response_headers;
        answer.url = url;
        answer.body_error = result.error();
      }
      answer.operation = operation;
      answer.token_sent = token_sent;
      answer.answered_at = head_at->value_or(now);
      if (token_sent) handle_cloud_unauthorized(app, *token_sent, answer.status, operation);
      // Timed to the end of the body, on this route alone. A 200 on the first route after 2,999 ms
      // writes nothing; after 3,000 ms, or on the second route at any speed, it is recorded.
      const bool quiet = is_success(answer.status) && attempt == 1 &&
                         now - started < std::chrono::duration_cast<steady_clock::duration>(kSlowAnswer);
      if (!quiet) {
        write_cloud_record(app, "cloud_http_response",
                           {{"operation", operation},
                            {"method", request.method},
                            {"route", route_label(route)},
                            {"attempt", attempt},
                            {"httpStatus", answer.status},
                            {"elapsedMs", elapsed},
                            {"requestUrlLength", url.size()},
                            {"responseUrlLength", answer.url.size()},
                            {"uploadBytes", nullable(request.upload_bytes)}});
      }
      if (music) {
        print_transport_line({operation, route_label(route), "none", attempt == 2, upload_bytes, elapsed,
                              answer.status});
      }
      return answer;
    }

    const net::HttpError& error = result.error();
    const TransportFacts facts = transport_facts(error);
    const CloudTransportCategory category = classify_transport_facts(facts, error, route.proxy);
    // Counts as unsent only for a connect failure that is not a timeout. Any doubt about delivery
    // must end the submission here, since sending it twice could generate twice.
    const bool attempt_unsent = music && built && !facts.is_timeout && facts.is_connect;
    all_unsent = all_unsent && attempt_unsent;
    bool fallback = false;
    // A request that could not be built would fail the same way on the next route.
    if (has_next && built) {
      if (music) {
        // With the first route refused and the second timed out, the first failure is unsent and
        // allows the fallback, the second is not, so the result carries second_attempt true and
        // music_submission_unsent false.
        fallback = attempt == 1 && attempt_unsent;
      } else {
        // Repeating a GET or PUT is meant to leave the service in the same state, so these may
        // also retry after failures beyond connecting; a POST or DELETE moves on only after a
        // connect failure.
        const bool idempotent = request.method == "GET" || request.method == "PUT";
        // Classified here as if the route were direct, so the proxy flag shapes the recorded
        // category but not the decision to retry.
        fallback = facts.is_connect ||
                   (idempotent && category_allows_retry(classify_transport_facts(facts, error, false)));
      }
    }
    write_cloud_record(
        app, "cloud_transport_failure",
        {{"operation", operation},
         {"method", request.method},
         {"route", route_label(route)},
         {"attempt", attempt},
         {"category", category_name(category)},
         {"fallbackAttempted", fallback},
         {"elapsedMs", elapsed},
         {"phase", built ? "send" : "build"},
         {"isConnect", facts.is_connect},
         {"isTimeout", facts.is_timeout},
         {"musicSubmissionUnsent", attempt_unsent},
         {"ioErrorKind", facts.io_error ? core::Json(std::string(facts.io_error->kind)) : core::Json(nullptr)},
         {"osErrorCode",
          facts.io_error && facts.io_error->os_code ? core::Json(*facts.io_error->os_code) : core::Json(nullptr)},
         {"requestUrlLength", built ? core::Json(url.size()) : core::Json(nullptr)},
         {"uploadBytes", nullable(request.upload_bytes)}});
    if (music) {
      print_transport_line({operation, route_label(route), category_name(category), fallback, upload_bytes, elapsed,
                            std::nullopt});
    }
    if (!fallback) return std::unexpected(CloudTransportFailure{category, attempt == 2, all_unsent});
  }
  // Routes are never empty: the primary client always exists.
  return std::unexpected(CloudTransportFailure{CloudTransportCategory::network, false, all_unsent});
}

std::string transport_failure_text(std::string_view method, const CloudTransportFailure& failure) {
  return transport_failure_message(failure.music_submission_unsent, method,
                                   failure.category ? category_text(*failure.category) : kInitializationText);
}

void classify_cloud_failure(const shell::AppHandle& app, long status, std::string_view operation,
                            const net::HttpError& error) {
  const std::string_view category = error.stage == net::NetworkStage::timeout  ? "timeout"
                                    : error.stage == net::NetworkStage::decode ? "decode"
                                                                               : "response_body";
  write_cloud_record(app, "cloud_response_failure",
                     {{"operation", operation}, {"httpStatus", status}, {"category", category}});
}

std::string invalid_cloud_answer_text() { return "cloud_invalid_response: 额度服务器返回格式无效"; }
std::string invalid_auth_answer_text() { return "cloud_invalid_response: 授权服务器返回格式无效"; }

namespace {

// Chooses between the wallet and login wording of errors; it also decides whether the music and
// image handling may apply and whether the server time is added.
enum class AnswerFamily { wallet, login };

// What a wrapper hands to execute. The path is only a view, so the caller's text must live until
// execute returns.
struct ExecutorCall {
  std::string method;
  std::string_view path;
  std::optional<std::string> token;
  std::optional<core::Json> body;
  Seconds limit;
  AnswerFamily family = AnswerFamily::wallet;
};

// The body of a failed read, as the user may see it: the client's own text
// (which names no address) with any address-like or secret word hidden.
std::string reading_error_text(const net::HttpError& error, const std::optional<std::string>& token) {
  return redact_text(error.message, token.value_or(std::string()));
}

core::Result<core::Json> execute(const shell::AppHandle& app, ExecutorCall call) {
  if (call.body && !call.body->is_object()) return core::fail(std::string(kInvalidRequestText));
  CloudRequest request;
  request.method = call.method;
  request.path = std::string(call.path);
  request.access_token = call.token;
  request.body = std::move(call.body);
  request.limit = std::max(call.limit, Seconds{1});
  // Compared with the whole path, so a look-up below it or a query after it does not count as a
  // submission.
  const bool music = call.method == "POST" && call.path == kMusicSubmissionPath && call.family == AnswerFamily::wallet;
  if (music) {
    request.operation_label = "music_generate";
    // Uses the style and key order of the body written in send_cloud_request, so the count matches
    // the bytes sent. Both POST wrappers supply a body, which this dereference relies on.
    request.upload_bytes = core::json_byte_count(*request.body, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  }
  const auto started = app.clock().now_monotonic();

  auto answer = send_cloud_request(app, request);
  if (!answer) return core::fail(transport_failure_text(call.method, answer.error()));

  const bool login = call.family == AnswerFamily::login;
  // Comes before the status check: a 500 whose body broke off reports the unreadable answer, as
  // there is no complete text to take an error from.
  if (answer->body_error) {
    classify_cloud_failure(app, answer->status, cloud_route_name(call.path), *answer->body_error);
    return core::fail(std::string(login ? "cloud_invalid_response: 无法读取授权服务器响应："
                                        : "cloud_invalid_response: 无法读取额度服务器响应：") +
                      reading_error_text(*answer->body_error, call.token));
  }
  const std::string body = core::utf8_lossy(answer->body);
  if (call.method == "POST" && call.path == kImageGenerationPath && !login) {
    const auto now = app.clock().now_monotonic();
    // Printed for failed statuses too. The wait starts before the first route, so it includes a
    // failed attempt. With the head at 1,200 ms and the body done at 1,500 ms the line shows 1200,
    // 300 and 1500.
    print_image_timing_line(
        static_cast<std::uint64_t>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(answer->answered_at - started).count())),
        static_cast<std::uint64_t>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(now - answer->answered_at).count())),
        static_cast<std::uint64_t>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count())));
  }
  if (!is_success(answer->status)) {
    return core::fail(cloud_error_from_answer(answer->status, body, call.token.value_or(std::string())));
  }
  auto parsed = core::parse_json(body);
  if (!parsed) return core::fail(login ? invalid_auth_answer_text() : invalid_cloud_answer_text());
  // A login answer that is an array or plain value is returned as it is, having no place for the
  // field; in an object, a field of that name from the server is overwritten.
  if (login && parsed->is_object()) {
    const auto server_time = server_time_from_date_header(answer->headers);
    (*parsed)["__clientServerTime"] = server_time ? core::Json(*server_time) : core::Json(nullptr);
  }
  return std::move(*parsed);
}

}  // namespace

core::Result<core::Json> execute_cloud_post(const shell::AppHandle& app, std::string_view path,
                                            std::string_view access_token, const core::Json& body, Seconds limit) {
  return execute(app, {"POST", path, std::string(access_token), body, limit, AnswerFamily::wallet});
}

Seconds cloud_get_limit(std::string_view path) {
  if (path.starts_with("/v1/ai/music/generations/by-request/")) return Seconds{900};
  if (path.starts_with("/v1/ai/canvas-layers/by-request/")) return Seconds{60};
  return Seconds{30};
}

core::Result<core::Json> execute_cloud_get(const shell::AppHandle& app, std::string_view path,
                                           std::string_view access_token) {
  return execute(app, {"GET", path, std::string(access_token), std::nullopt, cloud_get_limit(path),
                       AnswerFamily::wallet});
}

// Without a token there is no Authorization header and token_sent stays empty, so a 401 here never
// reaches handle_cloud_unauthorized.
core::Result<core::Json> execute_cloud_auth_post(const shell::AppHandle& app, std::string_view path,
                                                 const core::Json& body) {
  return execute(app, {"POST", path, std::nullopt, body, kAuthPostLimit, AnswerFamily::login});
}

core::Result<std::string> cloud_path_segment(std::string_view id) {
  // The search also finds nothing in an empty id, so one test covers both cases. "..." is refused,
  // while "a.b:c" passes and becomes "a.b%3Ac".
  if (id.find_first_not_of('.') == std::string_view::npos) {
    return core::fail("invalid_request: 请求 ID 无效");
  }
  return core::percent_encode(id, core::PercentEncodeSet::unreserved);
}

}  // namespace velmora::cloud
