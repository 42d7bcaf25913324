/*
 * Maps each registered key combination to the channel that hears it and sends presses and releases
 * there. The map is one managed state per app, and the three public functions lock its mutex for
 * every access, so registering, dropping and delivering may happen on different threads.
 */
#include "plugins/global_shortcut_channels.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace velmora::plugins {
namespace {

// A managed state, made on first use.
struct ShortcutChannels {
  std::mutex mutex;
  std::map<platform::Accelerator, shell::Channel> channels;
};

ShortcutChannels& shortcut_channels(const shell::AppHandle& app) {
  if (auto* state = app.try_state<ShortcutChannels>()) return *state;
  (void)app.manage(std::make_unique<ShortcutChannels>());  // another thread may have been first
  // Looked up again because ownership of the new object went to `manage`.
  return *app.try_state<ShortcutChannels>();
}

}  // namespace

void keep_shortcut_channel(const shell::AppHandle& app, const platform::Accelerator& accelerator, shell::Channel channel) {
  auto& state = shortcut_channels(app);
  std::lock_guard lock(state.mutex);
  state.channels.insert_or_assign(accelerator, std::move(channel));
}

void drop_shortcut_channel(const shell::AppHandle& app, const platform::Accelerator& accelerator) {
  auto& state = shortcut_channels(app);
  std::lock_guard lock(state.mutex);
  state.channels.erase(accelerator);
}

void deliver_global_shortcut(const shell::AppHandle& app, const platform::Accelerator& accelerator, bool pressed) {
  // The channel is copied out under the lock and used after it is released, so a slow send holds
  // up no register or unregister. A drop that comes in between does not stop this send.
  std::optional<shell::Channel> channel;
  {
    auto& state = shortcut_channels(app);
    std::lock_guard lock(state.mutex);
    if (auto found = state.channels.find(accelerator); found != state.channels.end()) channel = found->second;
  }
  if (!channel) return;
  (void)channel->send(core::Json{{"shortcut", accelerator.text()},
                                 {"id", channel->id()},
                                 {"state", pressed ? "Pressed" : "Released"}});
}

}  // namespace velmora::plugins
