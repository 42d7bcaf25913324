#include "net/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "net/proxy_setting.hpp"

namespace velmora::net {
namespace {

// libcurl opens its sockets without close-on-exec; every descriptor of ours
// carries the flag.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

constexpr std::size_t kIdleHandlesKept = 8;

// The content codings offered in Accept-Encoding. Their decoders work in a
// small fixed window; an answer in any other coding (br, zstd, whose decoders
// may reserve windows of many MiB) is refused before its body is decoded.
constexpr const char* kOfferedCodings = "gzip, deflate";

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop of a request collects while libcurl runs it.
struct Hop {
  bool following = false;
  const HttpRequest* request = nullptr;
  long status = 0;
  bool head_done = false;
  bool has_location = false;
  HttpHeaders headers;
  bool body_decided = false;
  bool head_checked = false;
  bool discard_body = false;
  // Decoded bytes of this hop's body, discarded redirect bodies included,
  // against the request's bound.
  std::uint64_t body_bytes = 0;
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  std::string body;
  std::optional<std::string> sink_error;
  bool too_large = false;
  bool head_only = false;  // a HEAD request: no body is decoded
  bool coding_seen = false;
  bool coding_refused = false;
};

// True when every coding a Content-Encoding value lists is one we offered.
bool is_offered_coding(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view coding = trim_ascii(value.substr(0, comma));
    const bool offered = coding.empty() || core::equals_ignore_ascii_case(coding, "gzip") ||
                         core::equals_ignore_ascii_case(coding, "x-gzip") ||
                         core::equals_ignore_ascii_case(coding, "deflate") ||
                         core::equals_ignore_ascii_case(coding, "identity");
    if (!offered) return false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  const std::string_view line = trim_ascii(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx, or the final one): start over.
    hop.headers.clear();
    hop.head_done = false;
    hop.has_location = false;
    hop.coding_seen = false;
    const auto space = line.find(' ');
    hop.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line.empty()) {
    hop.head_done = true;
    // Refused at the end of the head: the status is known, no body byte decoded.
    if (hop.coding_seen && hop.status >= 200 && !hop.head_only) {
      hop.coding_refused = true;
      return 0;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    HttpHeader header{std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))};
    if (core::equals_ignore_ascii_case(header.name, "location")) hop.has_location = true;
    if (core::equals_ignore_ascii_case(header.name, "content-encoding") && !is_offered_coding(header.value)) {
      hop.coding_seen = true;
    }
    hop.headers.push_back(std::move(header));
  }
  return length;
}

// Runs the request's head check once for the final response.
bool check_head(Hop& hop) {
  if (hop.head_checked || !hop.request->on_head) return true;
  hop.head_checked = true;
  if (auto accepted = hop.request->on_head(hop.status, hop.headers); !accepted) {
    hop.sink_error = std::move(accepted.error());
    return false;
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (!hop.body_decided) {
    hop.body_decided = true;
    hop.discard_body = hop.following && is_redirect_status(hop.status) && hop.has_location;
  }
  if (!hop.discard_body && !check_head(hop)) return 0;
  // Counted after decoding: reading stops at the bound, whatever the wire carried.
  hop.body_bytes += length;
  if (hop.body_bytes > hop.max_body_bytes) {
    hop.too_large = true;
    return 0;
  }
  if (hop.discard_body) return length;
  if (hop.request->body_sink) {
    if (auto taken = hop.request->body_sink(std::string_view(data, length)); !taken) {
      hop.sink_error = std::move(taken.error());
      return 0;
    }
  } else {
    hop.body.append(data, length);
  }
  return length;
}

std::string_view step_text(ConnectStep step) {
  switch (step) {
    case ConnectStep::dns: return "name resolution failed";
    case ConnectStep::tcp: return "connection failed";
    case ConnectStep::tls: return "TLS handshake failed";
    case ConnectStep::proxy: return "proxy connection failed";
    case ConnectStep::none: break;
  }
  return {};
}

std::string_view stage_prefix(NetworkStage stage) {
  switch (stage) {
    case NetworkStage::timeout: return "operation timed out";
    case NetworkStage::connect:
    case NetworkStage::send_request: return "error sending request";
    case NetworkStage::build_request: return "builder error";
    case NetworkStage::body: return "error reading response body";
    case NetworkStage::decode: return "error decoding response body";
    case NetworkStage::other: break;
  }
  return "request failed";
}

HttpError compose(NetworkStage stage, ConnectStep step, int curl_code, int os_errno, std::vector<std::string> causes) {
  HttpError error;
  error.stage = stage;
  error.connect_step = step;
  error.curl_code = curl_code;
  error.os_errno = os_errno;
  error.message = std::string(stage_prefix(stage));
  for (const auto& cause : causes) error.message += ": " + cause;
  error.causes = std::move(causes);
  return error;
}

bool is_tls_code(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// A failure after the final response's head keeps that head, so callers can
// tell a body cut short from a request that got no answer.
void note_final_head(HttpError& error, const Hop& hop) {
  const bool redirect_hop = hop.following && is_redirect_status(hop.status) && hop.has_location;
  if (!hop.head_done || redirect_hop || hop.status < 200) return;
  error.response_status = hop.status;
  error.response_headers = hop.headers;
}

// The stage of a failed transfer, from libcurl's code and what the hop saw;
// the message texts of libcurl (which name hosts) are never read.
HttpError transfer_error(CURLcode code, CURL* handle, const Hop& hop, bool via_proxy) {
  if (hop.sink_error) {
    HttpError error;
    error.stage = NetworkStage::body;
    error.curl_code = code;
    error.message = *hop.sink_error;
    error.causes = {*hop.sink_error};
    error.sink_failed = true;
    note_final_head(error, hop);
    return error;
  }
  if (hop.too_large) {
    HttpError error = compose(NetworkStage::body, ConnectStep::none, code, 0,
                              {"response body larger than " + std::to_string(hop.max_body_bytes) + " bytes"});
    note_final_head(error, hop);
    return error;
  }
  if (hop.coding_refused) {
    HttpError error = compose(NetworkStage::decode, ConnectStep::none, code, 0,
                              {"response in a content coding that was not offered"});
    note_final_head(error, hop);
    return error;
  }
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  long connect_code = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);

  NetworkStage stage = NetworkStage::other;
  ConnectStep step = ConnectStep::none;
  std::vector<std::string> causes;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    stage = NetworkStage::timeout;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
    stage = NetworkStage::connect, step = ConnectStep::dns;
  } else if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY) {
    stage = NetworkStage::connect, step = ConnectStep::proxy;
  } else if (code == CURLE_COULDNT_CONNECT) {
    // Through a proxy the only connection made is the one to the proxy.
    stage = NetworkStage::connect, step = via_proxy ? ConnectStep::proxy : ConnectStep::tcp;
  } else if (is_tls_code(code)) {
    stage = NetworkStage::connect, step = ConnectStep::tls;
  } else if (via_proxy && connect_code >= 300) {
    stage = NetworkStage::connect, step = ConnectStep::proxy;
    causes.push_back("proxy refused the tunnel with status " + std::to_string(connect_code));
  } else {
    switch (code) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_BAD_FUNCTION_ARGUMENT:
      case CURLE_NOT_BUILT_IN:
      case CURLE_FAILED_INIT: stage = NetworkStage::build_request; break;
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_HTTP3: stage = NetworkStage::send_request; break;
      case CURLE_RECV_ERROR: stage = hop.head_done ? NetworkStage::body : NetworkStage::send_request; break;
      case CURLE_PARTIAL_FILE:
      case CURLE_WRITE_ERROR:
      case CURLE_READ_ERROR: stage = NetworkStage::body; break;
      case CURLE_BAD_CONTENT_ENCODING: stage = NetworkStage::decode; break;
      default: stage = NetworkStage::other; break;
    }
  }
  if (step != ConnectStep::none) causes.insert(causes.begin(), std::string(step_text(step)));
  causes.emplace_back(curl_easy_strerror(code));
  if (os_errno != 0) causes.push_back(std::strerror(static_cast<int>(os_errno)));
  HttpError error = compose(stage, step, code, static_cast<int>(os_errno), std::move(causes));
  note_final_head(error, hop);
  return error;
}

HttpError redirect_error(std::string reason) {
  HttpError error;
  error.message = "error following redirect: " + reason;
  error.causes = {std::move(reason)};
  return error;
}

// scheme://host:port of an absolute URL, for the cross-origin check.
std::string origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* value = nullptr;
      if (curl_url_get(parsed, part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) origin += value;
      origin += '|';
      curl_free(value);
    }
  }
  curl_url_cleanup(parsed);
  return origin;
}

bool is_credential_header(std::string_view name) {
  return core::equals_ignore_ascii_case(name, "authorization") || core::equals_ignore_ascii_case(name, "cookie") ||
         core::equals_ignore_ascii_case(name, "proxy-authorization");
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (core::equals_ignore_ascii_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

HttpRequest get_request(std::string url, HttpHeaders headers) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

struct HttpClient::HandlePool {
  std::mutex mutex;
  std::vector<Easy> idle;

  Easy acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return Easy(curl_easy_init());
  }
  void release(Easy handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandlesKept) idle.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(ClientConfig config) : config_(std::move(config)), handles_(std::make_unique<HandlePool>()) {}
HttpClient::~HttpClient() = default;

core::Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientConfig config) {
  ensure_curl_initialised();
  if (config.proxy && !is_usable_proxy_address(*config.proxy)) {
    return core::fail("builder error: invalid proxy address");
  }
  auto client = std::shared_ptr<HttpClient>(new HttpClient(std::move(config)));
  Easy probe = client->handles_->acquire();
  if (!probe) return core::fail("builder error: the transfer library could not start");
  client->handles_->release(std::move(probe));
  return client;
}

HttpResult HttpClient::send(HttpRequest request) const {
  Easy handle = handles_->acquire();
  if (!handle) return std::unexpected(compose(NetworkStage::build_request, ConnectStep::none, CURLE_FAILED_INIT, 0,
                                              {"the transfer library could not start"}));
  // Only a handle whose transfer succeeded goes back to the pool: libcurl
  // keeps a failed transfer's system error in the handle, and a later
  // failure without one of its own would report it as its cause.
  struct Return {
    HandlePool& pool;
    Easy& handle;
    bool succeeded = false;
    ~Return() {
      if (succeeded) pool.release(std::move(handle));
    }
  } give_back{*handles_, handle};

  const core::Stopwatch started;
  const bool following = static_cast<bool>(config_.redirect_policy) || config_.max_redirects > 0;
  const bool via_proxy = config_.proxy.has_value();
  std::string url = request.url;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string body = request.body;
  HttpHeaders headers = request.headers;
  const std::string ca_file = config_.ca_file ? config_.ca_file->string() : std::string();

  for (std::size_t requested = 1;; ++requested) {
    long remaining_ms = 0;
    if (config_.total_timeout.count() > 0) {
      const auto elapsed = started.elapsed_millis();
      remaining_ms = static_cast<long>((config_.total_timeout - elapsed).count());
      if (remaining_ms <= 0) {
        return std::unexpected(compose(NetworkStage::timeout, ConnectStep::none, CURLE_OPERATION_TIMEDOUT, 0,
                                       {curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)}));
      }
    }

    CURL* h = handle.get();
    curl_easy_reset(h);
    Hop hop;
    hop.following = following;
    hop.request = &request;
    hop.max_body_bytes = request.max_body_bytes.value_or(kDefaultMaxBodyBytes);
    hop.head_only = method == "HEAD";
    // A request without a body is sent without one (a DELETE carries no
    // Content-Length or Content-Type); only a POST always has one.
    const bool sends_body = method == "POST" || (!body.empty() && method != "HEAD");
    Slist header_list;
    bool has_expect = false;
    bool has_content_type = false;
    for (const auto& header : headers) {
      has_expect = has_expect || core::equals_ignore_ascii_case(header.name, "expect");
      has_content_type = has_content_type || core::equals_ignore_ascii_case(header.name, "content-type");
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (!has_expect) header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
    // A body goes out with the caller's Content-Type or none, never libcurl's
    // form type.
    if (sends_body && !has_content_type) header_list.reset(curl_slist_append(header_list.release(), "Content-Type:"));

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec_socket);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remaining_ms);
    // A read time-out: a transfer that receives nothing for that long fails
    // (below one byte a second over the whole span); 0 switches it off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, config_.read_timeout.count() > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.read_timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty proxy text switches libcurl's environment lookup off.
    curl_easy_setopt(h, CURLOPT_PROXY, config_.proxy ? config_.proxy->c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, config_.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kOfferedCodings);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (!sends_body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // libcurl sends a request once more, on a new connection, when a kept-alive
    // connection turns out closed after the request went out: the server may
    // already have acted on it. Only GET, HEAD and PUT may be repeated; every
    // other method starts on a connection of its own, where that never happens.
    if (method != "GET" && method != "HEAD" && method != "PUT") curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) return std::unexpected(transfer_error(code, h, hop, via_proxy));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    if (following && is_redirect_status(status) && redirect != nullptr) {
      std::string next(redirect);
      if (config_.redirect_policy) {
        if (auto allowed = config_.redirect_policy(requested, next); !allowed) {
          return std::unexpected(redirect_error(std::move(allowed.error())));
        }
      } else if (requested > config_.max_redirects) {
        return std::unexpected(redirect_error("too many redirects"));
      }
      // Leaving TLS would expose the request, and its headers, to the network.
      if (core::starts_with_ignore_ascii_case(url, "https://") && !core::starts_with_ignore_ascii_case(next, "https://")) {
        return std::unexpected(redirect_error("refused a redirect from https to http"));
      }
      if (origin_of(next) != origin_of(url)) std::erase_if(headers, [](const auto& h2) { return is_credential_header(h2.name); });
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
      }
      url = std::move(next);
      continue;
    }
    if (!check_head(hop)) return std::unexpected(transfer_error(CURLE_WRITE_ERROR, h, hop, via_proxy));
    give_back.succeeded = true;
    return HttpResponse{.status = status, .headers = std::move(hop.headers), .body = std::move(hop.body), .url = url};
  }
}

}  // namespace velmora::net
