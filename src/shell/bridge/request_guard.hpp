#pragma once
// The door of the web bridge. Every request, page or call or event socket,
// must come from a page of this run: it names our own address in Host (which
// defeats DNS rebinding), carries no foreign Origin (which stops other web
// pages from driving the bridge through the user's browser), and shows the
// run's secret token. The cookie alone proves a request only when the
// browser says it came from our own pages or from the user (Sec-Fetch-Site
// "same-origin" or "none"; without that header, our own Origin): browsers
// send cookies to every port of a host, so a page on another loopback port
// framing or opening ours would carry it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell::bridge {

// What one request presents at the door; absent headers are nullopt.
struct RequestCredentials {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string> query_token;  // already percent-decoded
  std::optional<std::string_view> cookie;  // the raw Cookie header
  std::optional<std::string_view> token_header;
  std::optional<std::string_view> fetch_site;  // Sec-Fetch-Site
};

struct GuardVerdict {
  bool admitted = false;
  // The token came in the query: the answer hands it to the browser as a
  // cookie, so the page's own scripts and calls carry it from then on.
  bool set_cookie = false;
  std::string refusal;  // short plain text, when not admitted
};

class RequestGuard {
 public:
  RequestGuard(std::uint16_t port, std::string token);

  GuardVerdict check(const RequestCredentials& request) const;

  // The cookie is named after the port because browsers share cookies
  // between all ports of a host: two runs side by side keep their own.
  const std::string& cookie_name() const { return cookie_name_; }
  std::string set_cookie_header() const;

 private:
  bool host_allowed(std::string_view host) const;
  bool origin_allowed(std::string_view origin) const;
  bool token_matches(std::string_view candidate) const;
  bool cookie_matches(std::string_view cookie_header) const;

  std::string token_;
  std::string cookie_name_;
  std::string host_ip_;         // "127.0.0.1:PORT"
  std::string host_name_;       // "localhost:PORT"
};

}  // namespace velmora::shell::bridge
