/*
 * Brings the bridge up and down: it loads the pairing configuration, binds a port, starts the
 * local server and keeps that server in the shared manager. The order matters, since a connection
 * may be served as soon as the server starts and its handler relies on the pairing data and port
 * being in place. Locks on the manager's parts are taken for short steps. Stopping takes the
 * server back out of the manager, after which a new start is possible.
 */
#include "sources/bridge_startup.hpp"

#include <iostream>

#include "core/result.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "shell/app_options.hpp"
#include "sources/pairing_store.hpp"

namespace velmora::sources {
namespace {

// Stores `value` in the part behind `lock`; the poisoned-lock text when its
// holder failed.
template <class T, class V>
core::Result<void> store(core::Poisonable<T>& part, V&& value) {
  auto guard = part.lock();
  VELMORA_TRY(guard);
  **guard = std::forward<V>(value);
  return {};
}

// Null when the state was never registered, which lets the stop path return quietly. The shared
// pointer keeps the manager alive while the caller works on it.
std::shared_ptr<BrowserExtensionManager> manager_of(const shell::AppHandle& app) {
  auto* state = app.try_state<BrowserExtensionManagerState>();
  return state ? state->manager : nullptr;
}

}  // namespace

// A failed start is logged and goes no further, so the application runs on without the bridge.
void start_browser_extension_bridge(const shell::AppHandle& app) {
  if (auto started = try_start_browser_extension_bridge(app); !started) {
    std::cerr << "browser extension bridge init failed: " << started.error() << "\n";
  }
}

core::Result<void> try_start_browser_extension_bridge(const shell::AppHandle& app, BridgeConnectionHandler handler,
                                                      BridgePortRange ports, shell::LocalServerOptions serving) {
  auto state = app.state<BrowserExtensionManagerState>("start_browser_extension_bridge");
  VELMORA_TRY(state);
  const std::shared_ptr<BrowserExtensionManager> manager = state->get().manager;
  {
    auto running = manager->bridge_server.lock();
    VELMORA_TRY(running);
    // A server already on record makes a repeated call succeed without loading or binding
    // anything.
    if (**running) return {};
  }

  const std::filesystem::path& data_dir = app.options().app_data_dir;
  // Refused before a path is built, since an empty folder would make the secret file's path
  // relative to the working directory.
  if (data_dir.empty()) return core::fail(std::string(platform::kUnknownFolderText));
  const std::filesystem::path path = storage::secret_file_path(data_dir, storage::SecretFile::extension_pairing);
  auto config = load_or_create_pairing_config(path, app.random());
  VELMORA_TRY(config);
  if (auto stored = store(manager->pairing, std::move(*config)); !stored) return stored;
  if (auto stored = store(manager->pairing_file, path); !stored) return stored;

  auto listener = bind_extension_bridge_listener(ports.first, ports.last);
  if (!listener) {
    // Kept in the runtime state as well as returned, so the reason is still there after the caller
    // has dealt with the error.
    auto runtime = manager->bridge_runtime.lock();
    VELMORA_TRY(runtime);
    (*runtime)->last_error = listener.error();
    return std::unexpected(listener.error());
  }
  // Read back from the socket, so the number is the one really bound; the handler receives this
  // same value.
  auto port = shell::bound_port(listener->socket.get());
  VELMORA_TRY(port);
  {
    auto runtime = manager->bridge_runtime.lock();
    VELMORA_TRY(runtime);
    (*runtime)->port = *port;
    (*runtime)->last_error.reset();
  }

  // The server holds the state weakly: it never keeps the state alive, and a
  // connection accepted after the state has gone is closed unread, as is one
  // from a peer outside the loopback network.
  auto admit = [app, bound = *port, weak = std::weak_ptr<BrowserExtensionManager>(manager),
                handler = std::move(handler)](const shell::LocalPeer& peer) -> shell::LocalAdmission {
    if (!peer.loopback) return {};
    // The shared pointer obtained here is moved into the handler, which can keep the manager alive
    // for its connection although the server itself does not.
    auto held = weak.lock();
    if (!held) return {};
    return {handler(app, std::move(held), bound), {}};
  };
  auto server = shell::LocalServer::start(app.process_tree(),
                                          std::move(listener->socket), std::move(serving), std::move(admit));
  VELMORA_TRY(server);

  auto record = manager->bridge_server.lock();
  VELMORA_TRY(record);
  **record = std::move(*server);
  return {};
}

// A single read may wait 4 seconds, but head and whole request share a limit of 8 seconds, so a
// peer sending a byte every 3 seconds is still cut off. With 32 connections open, a further one
// displaces the oldest instead of being turned away.
shell::LocalServerOptions bridge_server_options() {
  shell::LocalServerOptions options;
  options.max_connections = kBridgeMaxConnections;
  options.evict_oldest = true;
  options.io_timeout = kBridgeSocketTimeout;
  options.head_deadline = kBridgeRequestDeadline;
  options.request_deadline = kBridgeRequestDeadline;
  options.read_unit = kBridgeReadUnit;
  return options;
}

void stop_browser_extension_bridge(const shell::AppHandle& app) {
  const std::shared_ptr<BrowserExtensionManager> manager = manager_of(app);
  if (!manager) return;
  std::unique_ptr<shell::LocalServer> running;
  // The server is moved out under the lock and stopped after its release, so stopping does not
  // hold up others who need the record. The move leaves the record empty, so a second stop finds
  // nothing to do.
  if (auto record = manager->bridge_server.lock(); record) running = std::move(**record);
  if (running) running->stop();  // closes the listener and every connection
}

}  // namespace velmora::sources
