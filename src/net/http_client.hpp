#pragma once
// The one HTTP client of the application, over libcurl. A client is a fixed
// configuration (user agent, time-outs, redirect rule, proxy route, trust
// store) and a small pool of transfer handles whose open connections later
// requests reuse. Clients are cheap to share: send() may run on any number of
// threads at once.
//
// Redirects are followed here, hop by hop, rather than inside libcurl, so
// that one rule (count, or a caller's policy such as the media rule) decides
// each hop, and credentials never travel to another origin. libcurl's own
// proxy environment lookup is off: the route is exactly ClientConfig::proxy.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_types.hpp"

namespace velmora::net {

// Decides one redirect: `requested` addresses were already requested in this
// chain (the first one included); a failure stops the request with its text.
using RedirectPolicy = std::function<core::Result<void>(std::size_t requested, std::string_view next_url)>;

struct ClientConfig {
  std::string user_agent = "velmora";
  std::chrono::milliseconds connect_timeout{20'000};
  // Covers a whole request, every redirect hop and the body included; 0 = none.
  std::chrono::milliseconds total_timeout{30'000};
  // The longest stretch without any data received; 0 = none.
  std::chrono::seconds read_timeout{0};
  // Redirects followed at most; 0 = never followed. Ignored with a policy.
  std::size_t max_redirects = 10;
  RedirectPolicy redirect_policy;
  // The proxy for every scheme; nullopt = direct.
  std::optional<std::string> proxy;
  // Hosts reached directly although a proxy is set (NO_PROXY syntax).
  std::string no_proxy;
  // Trust anchors used instead of the system store (tests only).
  std::optional<std::filesystem::path> ca_file;
};

class HttpClient {
 public:
  // Fails with the transfer library's text when it cannot use the proxy
  // address or cannot start at all.
  static core::Result<std::shared_ptr<HttpClient>> create(ClientConfig config);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult send(HttpRequest request) const;

  const ClientConfig& config() const { return config_; }

 private:
  struct HandlePool;
  explicit HttpClient(ClientConfig config);

  ClientConfig config_;
  std::unique_ptr<HandlePool> handles_;
};

using SharedHttpClient = std::shared_ptr<HttpClient>;

// Requests without a body to `url`, as most callers make them.
HttpRequest get_request(std::string url, HttpHeaders headers = {});

}  // namespace velmora::net
