#pragma once
// What the cloud client reads of a failed HTTP exchange: its kind, whether it
// is a time-out or a connection failure, the first I/O error of its cause
// chain, and its transport category (CloudTransportCategory, from the
// failure vocabulary of failure_text.hpp, which knows no HTTP types).
#include <optional>
#include <string>
#include <string_view>

#include "cloud/failure_text.hpp"
#include "net/http_types.hpp"

namespace velmora::cloud {

struct IoErrorFacts {
  std::string_view kind;           // "ConnectionRefused", "UnexpectedEof", ...
  std::optional<int> os_code;      // the system's error number, when it came from the system
};

struct TransportFacts {
  bool is_build = false;    // the request could not be formed
  bool is_timeout = false;  // a time limit ran out (or a TimedOut I/O error)
  bool is_connect = false;  // the connection to the server or proxy was never established
  std::optional<IoErrorFacts> io_error;
  std::string text;         // message and causes, ASCII lowered
};

TransportFacts transport_facts(const net::HttpError& error);

// The category of `error` on a route through a proxy (`proxy_route`) or direct.
CloudTransportCategory classify_transport_error(const net::HttpError& error, bool proxy_route);
CloudTransportCategory classify_transport_facts(const TransportFacts& facts, const net::HttpError& error,
                                                bool proxy_route);

// The kind name of a system error number ("Uncategorized" when unknown).
std::string_view io_error_kind_name(int os_errno);

}  // namespace velmora::cloud
