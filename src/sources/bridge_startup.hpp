#pragma once
// Starting the browser extension's loopback bridge once per run: the pairing
// is loaded (or created), the listener bound on the first free port of
// 43951-43959, and the shared local server started on it. Stopping it is
// part of shutting the application down.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "sources/bridge_connection.hpp"
#include "sources/bridge_listener.hpp"

namespace velmora::sources {

// The start as the setup runs it: a failure is written to standard error as
// "browser extension bridge init failed: <text>". Does nothing when the
// bridge runs already.
void start_browser_extension_bridge(const shell::AppHandle& app);

// The ports tried, in order; the extension knows 43951-43959. Tests give
// their own range ({0, 0}: a port the system picks), so a running
// application on the machine does not matter.
struct BridgePortRange {
  std::uint16_t first = kBridgeFirstPort;
  std::uint16_t last = kBridgeLastPort;
};

// The server's limits: kBridgeMaxConnections, kBridgeSocketTimeout per read,
// kBridgeRequestDeadline for the whole request.
shell::LocalServerOptions bridge_server_options();

// Makes the exchange of each accepted loopback connection.
using BridgeConnectionHandler = std::function<std::unique_ptr<shell::LocalExchange>(
    shell::AppHandle app, std::shared_ptr<BrowserExtensionManager> manager, std::uint16_t port)>;

// The same, with the failure handed back. Tests give their own handler,
// ports and limits.
core::Result<void> try_start_browser_extension_bridge(const shell::AppHandle& app,
                                                      BridgeConnectionHandler handler = serve_bridge_connection,
                                                      BridgePortRange ports = {},
                                                      shell::LocalServerOptions serving = bridge_server_options());

// Closes the bridge's listener and every connection, and waits for its
// server to end. Does nothing when no bridge runs.
void stop_browser_extension_bridge(const shell::AppHandle& app);

}  // namespace velmora::sources
