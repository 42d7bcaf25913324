#pragma once
// The web bridge: an HTTP and WebSocket server on 127.0.0.1 through which any
// browser hosts the application's windows. It serves the front-end pages,
// carries command calls to the host and pushes events and channel messages
// back. Nothing is answered without the run's token and our own Host/Origin.
//
//   GET  /<page>?window=LABEL&token=T     a page of the front end
//   POST /__velmora/invoke/<command>?window=LABEL   a call; 200 resolve / 400 reject, JSON
//   GET  /__velmora/events?window=LABEL   WebSocket: events, channels
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/process_tree.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/bridge_options.hpp"

namespace velmora::shell {

class WebBridge {
 public:
  // `tree`: what runs below the program; the bridge's port is kept from
  // its children while it listens, and its sandboxes are refused.
  explicit WebBridge(platform::ProcessTree& tree);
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
  platform::ProcessTree& tree_;
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::shell
