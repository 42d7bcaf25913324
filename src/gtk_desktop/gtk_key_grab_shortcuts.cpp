/*
 * Turns registered accelerators into key grabs, and grab events back into accelerators, through
 * the table held_. Registering grabs the key first and then adds the entry; unregistering removes
 * the entry first and then releases the grab. registering_ is held for the whole of either call,
 * mutex_ only around the table, and where both are needed registering_ is taken first. The
 * listener set at the end looks each event up in held_ on the GTK thread.
 */
#include "gtk_desktop/gtk_key_grab_shortcuts.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::gtk_desktop {
namespace {

constexpr bool same_bit(std::uint8_t native, std::uint8_t platform) { return native == platform; }
// accelerator.modifiers goes to grab_key unconverted and comes back the same way, so the bits of
// both sides must agree.
static_assert(same_bit(kNativeKeyShift, platform::kModifierShift) && same_bit(kNativeKeyControl, platform::kModifierControl) &&
              same_bit(kNativeKeyAlt, platform::kModifierAlt) && same_bit(kNativeKeySuper, platform::kModifierSuper));

class KeyGrabShortcuts final : public platform::GlobalShortcutRegistrar {
 public:
  explicit KeyGrabShortcuts(std::shared_ptr<GtkDesktop> gtk) : gtk_(std::move(gtk)) {}

  bool is_registered(const platform::Accelerator& accelerator) override {
    std::lock_guard lock(mutex_);
    return held_.contains(key(accelerator));
  }

  // Registrations take turns, so two of one combination never both reach
  // the display; `mutex_` is never held while the GTK thread is waited for,
  // since the listener takes it there.
  core::Result<void> register_shortcut(const platform::Accelerator& accelerator) override {
    std::lock_guard turn(registering_);
    if (is_registered(accelerator)) return core::fail(accelerator.text() + " is already registered");
    const Key wanted = key(accelerator);
    if (std::string error = gtk_->native().grab_key(wanted.first, wanted.second); !error.empty()) {
      return core::fail(std::move(error));
    }
    // Added only once the grab succeeded, so a refused combination is never listed; an event that
    // arrives before this finds no entry and is dropped.
    std::lock_guard lock(mutex_);
    held_.emplace(wanted, accelerator);
    return {};
  }

  core::Result<void> unregister_shortcut(const platform::Accelerator& accelerator) override {
    std::lock_guard turn(registering_);
    const Key wanted = key(accelerator);
    {
      std::lock_guard lock(mutex_);
      if (held_.erase(wanted) == 0) return core::fail(accelerator.text() + " is not registered");
    }
    if (std::string error = gtk_->native().release_key(wanted.first, wanted.second); !error.empty()) {
      return core::fail(std::move(error));
    }
    return {};
  }

  // On the GTK thread: the accelerator a grabbed key stands for.
  std::optional<platform::Accelerator> held(const std::string& keysym, std::uint8_t modifiers) {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(Key{keysym, modifiers});
    if (found == held_.end()) return std::nullopt;
    return found->second;
  }

 private:
  using Key = std::pair<std::string, std::uint8_t>;
  // Accelerators whose keys give the same keysym and whose modifiers match share one entry.
  static Key key(const platform::Accelerator& accelerator) {
    return {platform::accelerator_keysym(accelerator.key), accelerator.modifiers};
  }

  std::shared_ptr<GtkDesktop> gtk_;
  std::mutex registering_;
  std::mutex mutex_;
  std::map<Key, platform::Accelerator> held_;
};

}  // namespace

std::shared_ptr<platform::GlobalShortcutRegistrar> make_key_grab_shortcuts(std::shared_ptr<GtkDesktop> gtk,
                                                                           KeyGrabShortcutListener listener) {
  if (!gtk || !gtk->native().grabs_keys()) return nullptr;
  auto shortcuts = std::make_shared<KeyGrabShortcuts>(gtk);
  // gtk keeps the listener and the registrar keeps gtk, so a shared pointer in the lambda would
  // keep both alive in a circle.
  std::weak_ptr<KeyGrabShortcuts> weak = shortcuts;
  gtk->native().set_key_grab_listener(
      [weak, listener = std::move(listener)](const std::string& keysym, std::uint8_t modifiers, bool pressed) {
        auto live = weak.lock();
        if (!live || !listener) return;
        // held() returns a copy and has let go of mutex_ by now, so the listener may call
        // is_registered().
        if (auto accelerator = live->held(keysym, modifiers)) listener(*accelerator, pressed);
      });
  return shortcuts;
}

}  // namespace velmora::gtk_desktop
