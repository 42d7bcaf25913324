#pragma once
// The web bridge: an HTTP and WebSocket server on 127.0.0.1 through which any
// browser hosts the application's windows. It serves the front-end pages,
// carries command calls to the host and pushes events and channel messages
// back. Nothing is answered without the run's token and our own Host/Origin.
//
//   GET  /<page>?window=LABEL&token=T     a page of the front end
//   POST /__velmora/invoke/<command>?window=LABEL   a call; 200 resolve / 400 reject, JSON
//   GET  /__velmora/events?window=LABEL   WebSocket: events, channels
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace velmora::shell {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;       // empty: 32 random bytes from the OS, as hex
  std::size_t max_head_bytes = 64 * 1024;
  std::uint64_t max_body_bytes = std::uint64_t{256} * 1024 * 1024;
  // JSON calls parse into many times their size (bytes go to commands as
  // they are): their bodies have a smaller limit, and the parsed arguments
  // may take at most max_json_value_bytes of memory, so a JSON call holds at
  // most both at once.
  std::uint64_t max_json_body_bytes = std::uint64_t{64} * 1024 * 1024;
  std::size_t max_json_value_bytes = std::size_t{256} * 1024 * 1024;
  // All calls in flight together, bodies and parsed arguments: past it a new
  // call gets 503 before its body is read. At least what one call may take.
  std::uint64_t max_call_memory_bytes = std::uint64_t{512} * 1024 * 1024;
  // Past this, the oldest connection that has not shown the token yet is
  // closed for the new one; with none such, the new one gets 503.
  std::size_t max_connections = 256;
  // How long an open connection may wait for a request to begin, and how
  // long a begun request head may take to arrive.
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds head_timeout{10'000};
  // Connections are dealt to the io threads in turn and a thread serves
  // its connections one handler at a time, so with many callers a call
  // queues behind the others of its thread; on a busy processor each of
  // these threads also gets only its share of turns. Four keep the tail of
  // 16 callers near a thread-per-connection server's.
  std::size_t io_threads = 4;
};

class WebBridge {
 public:
  WebBridge();
  ~WebBridge();  // stops
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Listens and starts the io threads. `host` must outlive stop(); it is
  // called from the io threads, so it must be safe to call from any thread.
  core::Result<void> start(BridgeHost& host, BridgeOptions options = {});

  // Closes every connection, joins the io threads and gives back every
  // subscription and channel taken from the host. Calls still waiting for
  // an answer are dropped; their sinks may still be called and do nothing.
  void stop();

  bool running() const;
  std::uint16_t port() const;        // 0 when not running
  const std::string& token() const;  // empty when not running

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // "http://127.0.0.1:PORT/<page>?window=LABEL&token=TOKEN"; `page` may
  // start with "/" and may carry a "#fragment", which stays at the end.
  std::string page_url(std::string_view window_label, std::string_view page) const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::shell
