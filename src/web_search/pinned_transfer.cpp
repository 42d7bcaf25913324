/*
 * Sends one GET through libcurl and lets it connect only to the addresses in the request.
 * send_pinned_get turns the request into curl options and runs the transfer, while the callbacks
 * share one TransferState: the socket callback approves each address, the header callback collects
 * the head, and the body callback stores bytes up to the limit. Afterwards the state decides how
 * curl's result code is read, since a stop made on purpose also looks like an error to curl.
 */
#include "web_search/pinned_transfer.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/text.hpp"

namespace velmora::web_search {
namespace {

// Lives on the stack of send_pinned_get and is handed to the callbacks as their user pointer, so
// it must stay in place until curl_easy_perform returns.
struct TransferState {
  const PinnedGet* request = nullptr;
  PublicResponse response;
  // The last head received ended with its blank line. A head the connection
  // cut short (or a time limit ended) is no response at all.
  bool head_complete = false;
  // Set when take_body stops the transfer on purpose, to tell that stop from a genuine write
  // error.
  bool cut = false;
  bool socket_refused = false;
};

// Copies into a typed structure first, because curl hands over a generic sockaddr whose bytes
// should not be read through another type. The port is turned to host order to compare with the
// approved list. Other address families give nothing and are then refused.
std::optional<web::SocketAddress> socket_address_of(const curl_sockaddr* address) {
  web::SocketAddress target;
  if (address->family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &address->addr, sizeof in);
    std::memcpy(target.address.bytes.data(), &in.sin_addr, 4);
    target.port = ntohs(in.sin_port);
    return target;
  }
  if (address->family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address->addr, sizeof in6);
    target.address.v6 = true;
    std::memcpy(target.address.bytes.data(), &in6.sin6_addr, 16);
    target.address.scope_id = in6.sin6_scope_id;
    target.port = ntohs(in6.sin6_port);
    return target;
  }
  return std::nullopt;
}

// The last line of defence: whatever curl decided to connect to must be one
// of the approved addresses.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* state = static_cast<TransferState*>(user);
  auto target = socket_address_of(address);
  const auto& allowed = state->request->addresses;
  // The comparison covers the whole SocketAddress, port included. An empty list matches nothing,
  // so a request without addresses cannot open a socket.
  if (purpose != CURLSOCKTYPE_IPCXN || !target ||
      std::find(allowed.begin(), allowed.end(), *target) == allowed.end()) {
    // Remembered because curl reports only a failed connection; the flag adds the real cause to
    // the failure text.
    state->socket_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called by curl once per header line, including the status line and the blank line that ends the
// head. Returning the full size tells curl to go on, so lines that are not understood are skipped
// without ending the transfer.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after an interim 1xx) replaces the previous one.
    state->response.headers.clear();
    state->head_complete = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) state->response.status = std::strtol(line.data() + space + 1, nullptr, 10);
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    state->head_complete = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // Repeated headers stay as separate entries in the order received, with their names as sent, so
  // later checks can see the repetition.
  state->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  std::size_t n = size * count;
  // A redirect's body is never looked at: stop before reading it.
  if (is_redirect_status(state->response.status)) {
    state->cut = true;
    return 0;
  }
  // Room is what is left up to one byte beyond the limit. With a limit of 10 and 8 bytes stored,
  // room is 3; a chunk of 5 adds 3, the body reaches 11 and the transfer stops. A body of exactly
  // 10 bytes is not cut. The extra byte shows that there was more.
  std::size_t room = state->request->body_limit + 1 - std::min(state->response.body.size(), state->request->body_limit + 1);
  state->response.body.append(data, std::min(n, room));
  if (n > room || state->response.body.size() > state->request->body_limit) {
    state->cut = true;
    state->response.body_cut = true;
    return 0;
  }
  return n;
}

// A non-zero return makes curl abort. If the head was already complete, the caller still gets the
// response, with the abort recorded in body_error.
int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* state = static_cast<TransferState*>(user);
  return state->request->cancelled && state->request->cancelled() ? 1 : 0;
}

// IPv6 text contains colons, which also separate the fields of a curl resolve entry, hence the
// brackets.
std::string address_text(const web::IpAddress& address) {
  return address.v6 ? "[" + address.text() + "]" : address.text();
}

// Owns a curl string list. Curl keeps the list pointer instead of copying the entries, so the
// object must outlive the transfer.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& item) { list = curl_slist_append(list, item.c_str()); }
};

}  // namespace

std::expected<PublicResponse, TransferFailure> send_pinned_get(const PinnedGet& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(TransferFailure{"curl_easy_init failed", {}});
  CURL* curl = handle.get();
  TransferState state;
  state.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CurlList headers, resolve, connect_to;
  for (const auto& header : request.headers) headers.add(header);
  // The approved addresses, pinned for the port they answer on. They share
  // one port: the URL's in the application, a loopback server's in tests.
  std::uint16_t connect_port = request.addresses.empty() ? request.url_port : request.addresses.front().port;
  std::string joined;
  for (const auto& target : request.addresses) joined += (joined.empty() ? "" : ",") + address_text(target.address);
  std::string bare_host = request.host;
  while (bare_host.ends_with('.')) bare_host.pop_back();
  // Each entry has the form host:port:first,second and spares curl a lookup. A host in brackets is
  // an IPv6 literal with no name to look up. Both spellings are pinned, with and without the
  // trailing dot, so either one finds the addresses.
  if (!joined.empty() && !request.host.starts_with('[')) {
    resolve.add(request.host + ":" + std::to_string(connect_port) + ":" + joined);
    if (bare_host != request.host) resolve.add(bare_host + ":" + std::to_string(connect_port) + ":" + joined);
  }
  // Needed only when the addresses answer on another port than the URL names. The empty third
  // field keeps the host, so only the port of the connection changes, while the URL is sent as it
  // is. The resolve entries above use the port really connected to.
  if (connect_port != request.url_port) {
    connect_to.add(request.host + ":" + std::to_string(request.url_port) + "::" + std::to_string(connect_port));
    if (bare_host != request.host)
      connect_to.add(bare_host + ":" + std::to_string(request.url_port) + "::" + std::to_string(connect_port));
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string also stops curl from taking a proxy out of the environment; a proxy
  // would be connected to in place of the pinned addresses.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Redirects are left to the callers, because a new host needs its own lookup and address check.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps curl from using signals for time-outs, which would affect the whole process when several
  // threads are running.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // At least 1, because curl takes 0 as no time limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.total_timeout.count())));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  if (resolve.list) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.list);
  if (connect_to.list) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.list);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.cancelled) {
    // Curl calls the progress function only when progress reporting is switched on, despite the
    // option's negative name.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  }

  CURLcode code = curl_easy_perform(curl);
  // A body callback that returns 0 shows up as a write error. Together with the cut flag it means
  // the limit was reached or a redirect body was skipped, and the response counts as good.
  if (code == CURLE_WRITE_ERROR && state.cut) code = CURLE_OK;
  if (code == CURLE_OK && !state.head_complete)
    return std::unexpected(TransferFailure{curl_easy_strerror(CURLE_RECV_ERROR), {"the response head was cut short"}});
  if (code != CURLE_OK) {
    TransferFailure failure{curl_easy_strerror(code), {}};
    if (error_buffer[0] != '\0' && failure.error != error_buffer) failure.causes.emplace_back(error_buffer);
    if (state.socket_refused) failure.causes.emplace_back("拒绝未固定的 DNS 查询");
    // The dividing line between the two results: without a complete head there is no response,
    // with one the error travels inside it and status and headers remain usable.
    if (!state.head_complete) return std::unexpected(std::move(failure));
    std::string text = failure.error;
    for (const auto& cause : failure.causes) text += ": " + cause;
    state.response.body_error = text;
  }
  return std::move(state.response);
}

}  // namespace velmora::web_search
