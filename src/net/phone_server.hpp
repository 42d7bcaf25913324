#pragma once
// The phone upload server: a phone on the local network sends texts, links
// and files over HTTP/1.1, on the shared local server
// (shell/bridge/local_server.hpp): one thread serves every connection, one
// request and one response each, then closed.
//
// Only a paired phone is heard: the pairing address carries a random key
// ("/pair?key=..."), and every GET, POST or PUT must carry the same key in
// its query. The key and method are judged from the head, before any body
// byte is read. Connections beyond a cap (in all, and per peer address) are
// turned away, bodies beyond a cap are refused unread, every request has a
// deadline, and no cross-origin page may read the answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"

namespace velmora::net {

// How long a peer may take: a stalled read or write, the head (a peer that
// has not proved it is the paired phone cannot hold a connection longer),
// and the whole request, body included.
inline constexpr std::chrono::milliseconds kPhoneIoTimeout{8000};
inline constexpr std::chrono::milliseconds kPhoneHeadDeadline{10'000};
inline constexpr std::chrono::milliseconds kPhoneRequestDeadline{300'000};
// Connections served at once, in all and from one peer address: slow or
// hostile peers on one host cannot take every seat from the paired phone.
inline constexpr std::size_t kPhoneMaxConnections = 64;
inline constexpr std::size_t kPhoneMaxConnectionsPerAddress = 8;
// Seats that only the paired phone can take: connections from an address
// that has shown the pairing key this run, and connections that show it.
// Peers that have not (however many addresses they come from) share the rest.
inline constexpr std::size_t kPhoneReservedForPaired = 16;

struct PhoneServerOptions {
  std::string bind_address = "0.0.0.0";
  std::vector<std::uint16_t> ports = {1420, 17890, 17891, 17892};
  std::chrono::milliseconds io_timeout = kPhoneIoTimeout;
  std::chrono::milliseconds head_deadline = kPhoneHeadDeadline;
  std::chrono::milliseconds request_deadline = kPhoneRequestDeadline;
  std::size_t max_connections = kPhoneMaxConnections;
  std::size_t max_connections_per_address = kPhoneMaxConnectionsPerAddress;
  std::size_t reserved_for_paired = kPhoneReservedForPaired;
  std::uint64_t max_body_bytes = std::uint64_t{256} * 1024 * 1024;
  // Diagnostics lines; null means standard error.
  std::ostream* log = nullptr;
  // The pairing key; a fresh random one when empty.
  std::string pairing_key;
};

// The port and key the pairing commands read, or why the server is not
// running; managed by the application once the server has started or failed.
struct PhonePairing {
  static constexpr std::uint16_t kDefaultPort = 1420;
  std::atomic<std::uint16_t> port{0};
  mutable std::mutex mutex;
  std::string key;
  std::string failure;  // "手机上传服务没有运行：" and why; empty while it runs or starts

  std::string current_key() const;
  std::string current_failure() const;
};

inline constexpr std::string_view kPhoneServerDownPrefix = "手机上传服务没有运行：";

// "http://<address>:<port>/pair" with "?key=<key>" when there is a key.
std::string phone_pairing_url(std::string_view address, std::uint16_t port, std::string_view key);

class PhoneServer {
 public:
  ~PhoneServer();
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;

  // 0 when no port could be bound.
  std::uint16_t port() const;
  std::string pairing_key() const;
  // Closes the listener, ends every connection and waits for the server's thread.
  void stop();

  // The server's own: its options, seats and connections (phone_server.cpp).
  struct State;

 private:
  friend std::unique_ptr<PhoneServer> start_phone_upload_server(shell::AppHandle app, PhoneServerOptions options);
  explicit PhoneServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Binds the first free port of the list, publishes it (PhonePairing,
// "mobile-server-ready" with the pairing address) and starts accepting.
// Without a free port it writes why, records it as the pairing's failure
// (every port with its bind error) and returns a server with port 0.
// Stop the server (or drop it) before the application ends.
std::unique_ptr<PhoneServer> start_phone_upload_server(shell::AppHandle app, PhoneServerOptions options = {});

}  // namespace velmora::net
