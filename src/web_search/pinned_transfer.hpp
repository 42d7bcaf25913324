#pragma once
// One GET over libcurl whose name resolution is pinned: the host is mapped
// to the given addresses, no proxy is used, no redirect is followed, and
// every socket the transfer opens is checked against the addresses before
// it connects. The page fetcher and the public DNS client both send through
// here.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "web/address_policy.hpp"
#include "web_search/public_response.hpp"

namespace velmora::web_search {

struct PinnedGet {
  std::string url;        // serialised, sent unchanged
  std::string host;       // the host text as the URL holds it
  std::uint16_t url_port = 0;
  std::vector<web::SocketAddress> addresses;  // the only places a socket may go
  std::vector<std::string> headers;      // "name: value", in order
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{7000};
  std::chrono::milliseconds total_timeout{20000};
  std::size_t body_limit = 0;  // bytes kept beyond this: one, to mark the cut
  std::function<bool()> cancelled;  // polled during the transfer
};

struct TransferFailure {
  std::string error;
  std::vector<std::string> causes;
};

// The response (status, headers, body as far as taken), or the failure to get
// its whole head: a head without its closing blank line is a failure too,
// never a response. A failure after the head is the response's body_error.
std::expected<PublicResponse, TransferFailure> send_pinned_get(const PinnedGet& request);

}  // namespace velmora::web_search
