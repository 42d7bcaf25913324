#pragma once
// One reference placed in the cloud's object storage: an upload ticket asked
// of the cloud, the ticket checked, and up to three signed PUTs of the bytes
// to the ticket's storage address within the ticket's window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud_uploads/reference_media.hpp"
#include "cloud_uploads/upload_error.hpp"
#include "core/result.hpp"
#include "net/http_types.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::string_view kImageTicketPath = "/v1/ai/reference-images/upload-ticket";
inline constexpr std::string_view kVideoTicketPath = "/v1/ai/videos/reference-upload-ticket";

// Time limits of one upload; tests shorten nothing but drive the app's clock.
inline constexpr std::chrono::seconds kTicketRequestLimit{120};
inline constexpr std::chrono::seconds kSignedPutLimit{120};
inline constexpr std::chrono::seconds kUploadWindow{240};
inline constexpr std::chrono::seconds kTicketExpiryMargin{30};
inline constexpr std::chrono::seconds kLongestRetryAfter{30};
inline constexpr std::chrono::milliseconds kFirstRetryPause{500};
inline constexpr std::chrono::milliseconds kSecondRetryPause{1000};
inline constexpr int kSignedPutAttempts = 3;

using UploadOutcome = std::expected<std::string, ReferenceUploadError>;

struct ReferenceUploadTicket {
  std::string object_key;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string upload_url;
  std::optional<std::string> expires_at;
};

// The answer body read strictly: one object, the listed keys of their types
// (none twice), "expiresAt" a string or null; other keys skipped.
core::Result<ReferenceUploadTicket> read_reference_upload_ticket(std::string_view body);

// "reference-images/" (or, for videos, "reference-video-inputs/" but not
// followed by "." or ".." alone) and then ASCII letters, digits, "-", "." or "_".
bool is_ticket_object_key(std::string_view key, bool video_media);

// The ticket's headers as sent, Content-Length set to `byte_length`; none when
// a name is no HTTP token, a value holds a control character other than tab,
// Transfer-Encoding is named, or a Content-Length differs from the length.
std::optional<net::HttpHeaders> build_signed_upload_headers(
    const std::vector<std::pair<std::string, std::string>>& headers, std::uint64_t byte_length);

// Seconds from the server time to the expiry (part seconds dropped) less 30,
// never below 0; none without the pair. Both in Unix milliseconds.
std::optional<std::uint64_t> seconds_until_ticket_expiry(
    std::optional<std::pair<std::int64_t, std::int64_t>> expiry_and_server_time);

// An RFC 3339 date-time as Unix milliseconds; none when it does not read.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

// An optional "+" and decimal digits (visible ASCII only) fitting 64 bits.
std::optional<std::uint64_t> parse_unsigned_header(std::string_view text);

// Ticket, check and signed PUTs for one prepared reference at `position`
// (from 0). Blocks the calling thread; pauses run on the app's clock.
UploadOutcome upload_reference_with_ticket(const shell::AppHandle& app, std::string_view access_token,
                                           const PreparedReferenceMedia& media, std::uint64_t position,
                                           bool video_media);

}  // namespace velmora::cloud_uploads
