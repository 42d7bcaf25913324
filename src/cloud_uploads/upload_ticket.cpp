#include "cloud_uploads/upload_ticket.hpp"

#include <algorithm>
#include <array>

#include "cloud/api_base.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "cloud/transport_error.hpp"
#include "cloud_uploads/multipart_form.hpp"
#include "commands/blocking_steps.hpp"
#include "core/bytes.hpp"
#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "net/phone_request.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::cloud_uploads {
namespace {

using Kind = ReferenceUploadErrorKind;
using Phase = ReferenceUploadPhase;
using std::chrono::milliseconds;

constexpr std::string_view kImageKeyPrefix = "reference-images/";
constexpr std::string_view kVideoKeyPrefix = "reference-video-inputs/";


bool is_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_repeatable_status(long status) {
  static constexpr std::array<long, 6> kStatuses{408, 429, 500, 502, 503, 504};
  return std::ranges::find(kStatuses, status) != kStatuses.end();
}

// tls, a request that cannot be built and a client that cannot be made fail
// the same way however often they are tried.
bool is_repeatable_category(std::optional<cloud::CloudTransportCategory> category) {
  return category && *category != cloud::CloudTransportCategory::tls && *category != cloud::CloudTransportCategory::builder;
}

std::optional<milliseconds> retry_after_pause(const net::HttpHeaders& headers) {
  const std::string* value = net::find_header(headers, "retry-after");
  if (value == nullptr) return std::nullopt;
  if (!std::ranges::all_of(*value, [](char c) { return c == '\t' || (c > 0x20 && c < 0x7F); })) return std::nullopt;
  const auto seconds = parse_unsigned_header(*value);
  if (!seconds) return std::nullopt;
  return milliseconds(std::min<std::uint64_t>(*seconds, kLongestRetryAfter.count()) * 1000);
}

std::string_view without_leading_dots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  return text;
}

core::Json ticket_request_body(const PreparedReferenceMedia& media, std::uint64_t position) {
  core::Json body = core::Json::object();
  body["filename"] = "reference-" + std::to_string(position + 1) + "." + std::string(without_leading_dots(media.extension));
  body["mime"] = media.mime_type;
  body["sizeBytes"] = media.bytes.size();
  return body;
}

struct CheckedTicket {
  std::string object_key;
  std::string upload_url;
  net::HttpHeaders headers;
  std::optional<std::int64_t> expires_at_millis;
};

bool is_https_address(std::string_view url) {
  if (!core::starts_with_ignore_ascii_case(url, "https://")) return false;
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
    return false;
  }
  return !cloud::url_host(url).empty();
}

std::expected<CheckedTicket, ReferenceUploadError> check_ticket(const ReferenceUploadTicket& ticket,
                                                                const PreparedReferenceMedia& media, bool video) {
  const auto invalid = std::unexpected(ReferenceUploadError::of(Kind::invalid_ticket, Phase::ticket));
  if (!is_ticket_object_key(ticket.object_key, video)) return invalid;
  if (!core::equals_ignore_ascii_case(ticket.method, "PUT")) return invalid;
  if (!is_https_address(ticket.upload_url)) return invalid;
  auto headers = build_signed_upload_headers(ticket.headers, media.bytes.size());
  if (!headers) return invalid;
  CheckedTicket checked{ticket.object_key, ticket.upload_url, std::move(*headers), std::nullopt};
  if (ticket.expires_at) checked.expires_at_millis = parse_rfc3339_millis(*ticket.expires_at);
  return checked;
}

std::expected<CheckedTicket, ReferenceUploadError> request_ticket(const shell::AppHandle& app,
                                                                  std::string_view access_token,
                                                                  const PreparedReferenceMedia& media,
                                                                  std::uint64_t position, bool video,
                                                                  std::optional<std::int64_t>& server_time) {
  cloud::CloudRequest request;
  request.method = "POST";
  request.path = std::string(video ? kVideoTicketPath : kImageTicketPath);
  request.access_token = std::string(access_token);
  request.body = ticket_request_body(media, position);
  request.limit = kTicketRequestLimit;
  auto answer = cloud::send_cloud_request(
      app, request,
      {.operation_name = "upload_ticket", .absolute_url = std::nullopt, .raw_body = std::nullopt, .extra_headers = {}});
  if (!answer) {
    return std::unexpected(
        ReferenceUploadError::network_failure(answer.error().category, answer.error().second_attempt, Phase::ticket));
  }
  if (!is_success(answer->status)) return std::unexpected(ReferenceUploadError::status(answer->status, Phase::ticket));
  if (answer->body_error) {
    cloud::classify_cloud_failure(app, answer->status, answer->operation, *answer->body_error);
    return std::unexpected(ReferenceUploadError::network_failure(
        cloud::classify_transport_error(*answer->body_error, false), false, Phase::ticket));
  }
  server_time = cloud::server_time_from_date_header(answer->headers);
  auto ticket = read_reference_upload_ticket(answer->body);
  if (!ticket) return std::unexpected(ReferenceUploadError::of(Kind::invalid_response, Phase::ticket));
  return check_ticket(*ticket, media, video);
}

}  // namespace

core::Result<ReferenceUploadTicket> read_reference_upload_ticket(std::string_view body) {
  auto parsed = core::parse_json(body);
  VELMORA_TRY(parsed);
  if (!parsed->is_object()) return core::fail("ticket is not an object");
  const core::Json& object = *parsed;
  ReferenceUploadTicket ticket;
  const auto text = [&](std::string_view key, std::string& out) -> bool {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  if (!text("objectKey", ticket.object_key) || !text("method", ticket.method) ||
      !text("uploadUrl", ticket.upload_url)) {
    return core::fail("ticket misses a text field");
  }
  const auto headers = object.find("headers");
  if (headers == object.end() || !headers->is_object()) return core::fail("ticket headers are not an object");
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return core::fail("ticket header is not a string");
    ticket.headers.emplace_back(name, value.get<std::string>());
  }
  if (const auto expires = object.find("expiresAt"); expires != object.end() && !expires->is_null()) {
    if (!expires->is_string()) return core::fail("ticket expiry is not a string");
    ticket.expires_at = expires->get<std::string>();
  }
  return ticket;
}

bool is_ticket_object_key(std::string_view key, bool video_media) {
  const std::string_view prefix = video_media ? kVideoKeyPrefix : kImageKeyPrefix;
  if (key.size() <= prefix.size() || !key.starts_with(prefix)) return false;
  const std::string_view rest = key.substr(prefix.size());
  if (video_media && (rest == "." || rest == "..")) return false;
  return std::ranges::all_of(rest, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::optional<std::uint64_t> parse_unsigned_header(std::string_view text) {
  if (!std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
  return net::parse_content_length(text);
}

std::optional<net::HttpHeaders> build_signed_upload_headers(
    const std::vector<std::pair<std::string, std::string>>& headers, std::uint64_t byte_length) {
  net::HttpHeaders out;
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name) || !is_header_value(value)) return std::nullopt;
    if (core::equals_ignore_ascii_case(name, "transfer-encoding")) return std::nullopt;
    if (core::equals_ignore_ascii_case(name, "content-length")) {
      if (parse_unsigned_header(value) != byte_length) return std::nullopt;
      continue;  // set below from the length itself
    }
    const auto same = std::ranges::find_if(
        out, [&](const net::HttpHeader& header) { return core::equals_ignore_ascii_case(header.name, name); });
    if (same != out.end()) {
      same->value = value;
    } else {
      out.push_back({name, value});
    }
  }
  out.push_back({"Content-Length", std::to_string(byte_length)});
  return out;
}

std::optional<std::uint64_t> seconds_until_ticket_expiry(
    std::optional<std::pair<std::int64_t, std::int64_t>> expiry_and_server_time) {
  if (!expiry_and_server_time) return std::nullopt;
  const std::int64_t seconds = (expiry_and_server_time->first - expiry_and_server_time->second) / 1000;
  const std::int64_t margin = kTicketExpiryMargin.count();
  return seconds <= margin ? 0 : static_cast<std::uint64_t>(seconds - margin);
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't') return std::nullopt;
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t end = ++at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at) return std::nullopt;
    for (std::size_t i = at; i < at + 3; ++i) millis = millis * 10 + (i < end ? text[i] - '0' : 0);
    at = end;
  }
  std::int64_t offset_seconds = 0;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset_seconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto zone_hours = digits(at + 1, 2), zone_minutes = digits(at + 4, 2);
    if (!zone_hours || !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) return std::nullopt;
    offset_seconds = (*zone_hours * 3600 + *zone_minutes * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
  return seconds * 1000 + millis;
}

UploadOutcome upload_reference_with_ticket(const shell::AppHandle& app, std::string_view access_token,
                                           const PreparedReferenceMedia& media, std::uint64_t position,
                                           bool video_media) {
  std::optional<std::int64_t> server_time;
  auto ticket = request_ticket(app, access_token, media, position, video_media, server_time);
  if (!ticket) return std::unexpected(ticket.error());

  std::chrono::milliseconds window = kUploadWindow;
  if (ticket->expires_at_millis && server_time) {
    const auto left = seconds_until_ticket_expiry(std::pair{*ticket->expires_at_millis, *server_time * 1000});
    window = std::min<milliseconds>(window, std::chrono::seconds(*left));
  }
  const core::Clock& clock = app.clock();
  const auto deadline = clock.now_monotonic() + window;
  const std::string body = core::string_from_bytes(media.bytes);

  for (int attempt = 1;; ++attempt) {
    const auto now = clock.now_monotonic();
    if (now >= deadline) {
      return std::unexpected(
          ReferenceUploadError::network_failure(cloud::CloudTransportCategory::timeout, false, Phase::upload));
    }
    cloud::CloudRequest put;
    put.method = "PUT";
    put.limit = std::min<milliseconds>(kSignedPutLimit, std::chrono::ceil<milliseconds>(deadline - now));
    auto answer = cloud::send_cloud_request(app, put,
                                     {.operation_name = "signed_put",
                                      .absolute_url = ticket->upload_url,
                                      .raw_body = body,
                                      .extra_headers = ticket->headers});

    ReferenceUploadError failure;
    bool repeatable = false;
    std::optional<milliseconds> retry_after;
    if (answer) {
      if (is_success(answer->status)) return ticket->object_key;
      failure = ReferenceUploadError::status(answer->status, Phase::upload);
      repeatable = is_repeatable_status(answer->status);
      if (repeatable) retry_after = retry_after_pause(answer->headers);
    } else {
      failure = ReferenceUploadError::network_failure(answer.error().category, answer.error().second_attempt,
                                                      Phase::upload);
      repeatable = is_repeatable_category(answer.error().category);
    }
    if (!repeatable || attempt >= kSignedPutAttempts) return std::unexpected(failure);

    diagnostics::append_renderer_diagnostic(
        app, "main", "reference_upload_retry",
        {{"operation", "signed_put"}, {"attempt", attempt + 1}, {"uploadBytes", media.bytes.size()}});
    milliseconds pause = retry_after.value_or(attempt == 1 ? kFirstRetryPause : kSecondRetryPause);
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock.now_monotonic());
    pause = std::max(milliseconds(0), std::min(pause, left));
    if (pause.count() > 0) commands::pause_on_app_clock(app, pause);
  }
}

}  // namespace velmora::cloud_uploads
