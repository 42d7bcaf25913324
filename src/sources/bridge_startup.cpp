#include "sources/bridge_startup.hpp"

#include <pthread.h>

#include <iostream>
#include <system_error>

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

std::shared_ptr<BrowserExtensionManager> manager_of(const shell::AppHandle& app) {
  auto* state = app.try_state<BrowserExtensionManagerState>();
  return state ? state->manager : nullptr;
}

}  // namespace

void start_browser_extension_bridge(const shell::AppHandle& app) {
  if (auto started = try_start_browser_extension_bridge(app); !started) {
    std::cerr << "browser extension bridge init failed: " << started.error() << "\n";
  }
}

core::Result<void> try_start_browser_extension_bridge(const shell::AppHandle& app, BridgeConnectionHandler handler,
                                                      BridgePortRange ports) {
  auto state = app.state<BrowserExtensionManagerState>("start_browser_extension_bridge");
  VELMORA_TRY(state);
  const std::shared_ptr<BrowserExtensionManager> manager = state->get().manager;
  {
    auto running = manager->bridge_thread.lock();
    VELMORA_TRY(running);
    if (**running) return {};
  }

  const std::filesystem::path& data_dir = app.options().app_data_dir;
  if (data_dir.empty()) return core::fail(std::string(platform::kUnknownFolderText));
  const std::filesystem::path path = data_dir / kPairingFileName;
  auto config = load_or_create_pairing_config(path, app.random());
  VELMORA_TRY(config);
  if (auto stored = store(manager->pairing, std::move(*config)); !stored) return stored;
  if (auto stored = store(manager->pairing_file, path); !stored) return stored;

  auto listener = bind_extension_bridge_listener(ports.first, ports.last);
  if (!listener) {
    auto runtime = manager->bridge_runtime.lock();
    VELMORA_TRY(runtime);
    (*runtime)->last_error = listener.error();
    return std::unexpected(listener.error());
  }
  auto port = make_listener_non_blocking(listener->socket.get());
  VELMORA_TRY(port);
  {
    auto runtime = manager->bridge_runtime.lock();
    VELMORA_TRY(runtime);
    (*runtime)->port = *port;
    (*runtime)->last_error.reset();
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto connections = std::make_shared<BridgeConnections>();
  std::thread thread;
  try {
    thread = std::thread([socket = std::make_shared<platform::UniqueFd>(std::move(listener->socket)), port = *port,
                          weak = std::weak_ptr<BrowserExtensionManager>(manager), app, stop, connections,
                          handler = std::move(handler)]() mutable {
      run_bridge_accept_loop(std::move(*socket), port, std::move(weak), app, stop, connections, std::move(handler));
    });
  } catch (const std::system_error& error) {
    return core::fail(platform::os_error_text(error.code()));
  }
  // The name shows in the system's thread lists (at most 15 characters there).
  (void)pthread_setname_np(thread.native_handle(), "browser-extensi");

  auto record = manager->bridge_thread.lock();
  if (!record) {
    thread.detach();  // keeps running unrecorded
    return std::unexpected(record.error());
  }
  (*record)->reset();
  (*record)->emplace(stop, std::move(thread), connections);
  return {};
}

void stop_browser_extension_bridge(const shell::AppHandle& app) {
  const std::shared_ptr<BrowserExtensionManager> manager = manager_of(app);
  if (!manager) return;
  std::optional<BridgeThread> running;
  if (auto record = manager->bridge_thread.lock(); record && **record) {
    running.emplace(std::move(***record));
    (*record)->reset();
  }
  if (!running) return;
  std::shared_ptr<BridgeConnections> connections = running->connections;
  running.reset();  // sets the stop flag and joins the accept loop
  if (connections) connections->wait_until_none();
}

}  // namespace velmora::sources
