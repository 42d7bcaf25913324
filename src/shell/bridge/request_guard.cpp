#include "shell/bridge/request_guard.hpp"

#include "core/sha.hpp"
#include "core/text.hpp"

namespace velmora::shell::bridge {
namespace {

constexpr std::string_view kHttpScheme = "http://";

GuardVerdict admit(bool set_cookie) { return GuardVerdict{true, set_cookie, {}}; }
GuardVerdict refuse(std::string text) { return GuardVerdict{false, false, std::move(text)}; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RequestGuard::RequestGuard(std::uint16_t port, std::string token)
    : token_(std::move(token)),
      cookie_name_("velmora_token_" + std::to_string(port)),
      host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)) {}

GuardVerdict RequestGuard::check(const RequestCredentials& request) const {
  if (!request.host || !host_allowed(*request.host)) return refuse("Forbidden: unknown host");
  if (request.origin && !origin_allowed(*request.origin)) return refuse("Forbidden: foreign origin");
  if (request.query_token && token_matches(*request.query_token)) return admit(true);
  if (request.token_header && token_matches(*request.token_header)) return admit(false);
  if (request.cookie && cookie_matches(*request.cookie)) {
    // Browsers that do not say where a request came from still name the
    // page behind a WebSocket or a script's post in Origin (checked above).
    const bool from_our_pages = request.fetch_site ? *request.fetch_site == "same-origin" || *request.fetch_site == "none"
                                                   : request.origin.has_value();
    if (from_our_pages) return admit(false);
    return refuse("Forbidden: the token cookie is only taken from our own pages");
  }
  return refuse("Forbidden: missing or wrong token");
}

std::string RequestGuard::set_cookie_header() const {
  return cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool RequestGuard::host_allowed(std::string_view host) const {
  // Host names are case-insensitive; the port must be ours exactly.
  return core::equals_ignore_ascii_case(host, host_ip_) || core::equals_ignore_ascii_case(host, host_name_);
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
  if (!core::starts_with_ignore_ascii_case(origin, kHttpScheme)) return false;
  return host_allowed(origin.substr(kHttpScheme.size()));
}

bool RequestGuard::token_matches(std::string_view candidate) const {
  // The length is no secret; the bytes are compared in constant time.
  return !token_.empty() && core::constant_time_equal(candidate, token_);
}

bool RequestGuard::cookie_matches(std::string_view cookie_header) const {
  // "a=1; b=2": any pair with our name and the right value admits.
  while (!cookie_header.empty()) {
    const std::size_t end = cookie_header.find(';');
    const std::string_view pair = trim_spaces(cookie_header.substr(0, end));
    cookie_header = end == std::string_view::npos ? std::string_view{} : cookie_header.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != cookie_name_) continue;
    if (token_matches(pair.substr(equals + 1))) return true;
  }
  return false;
}

}  // namespace velmora::shell::bridge
