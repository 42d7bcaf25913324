#pragma once
// Inside the GTK module only (gtk_key_grabs.cpp): global shortcuts as
// passive key grabs on the X11 root window. They are made on GDK's own
// connection, on the GTK thread, so the presses arrive among GDK's events
// and no connection or thread of our own is needed; the X server ends them
// with the connection when the program ends.
#include <gdk/gdk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/owner_thread.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

class KeyGrabs {
 public:
  KeyGrabs() = default;
  KeyGrabs(const KeyGrabs&) = delete;
  KeyGrabs& operator=(const KeyGrabs&) = delete;

  // The grabs are the GTK thread's: it takes them over (before any other
  // thread can reach them) and every entry below checks it is that thread.
  void bind_to_this_thread() { owner_.bind_to_this_thread(); }
  // Whether GTK's display has key grabs (X11; Wayland has none).
  static bool available();
  // Grabs `keysym` (an X keysym name) with `modifiers` (NativeKeyModifier
  // bits) in every state of the lock keys; an error text, or "".
  std::string grab(const std::string& keysym, std::uint8_t modifiers);
  std::string release(const std::string& keysym, std::uint8_t modifiers);
  // Releases every grab and stops listening (the module is closing).
  void release_all();
  void set_listener(NativeKeyGrabListener listener) {
    owner_.check("KeyGrabs", "set_listener");
    listener_ = std::move(listener);
  }

 private:
  struct Grab {
    std::string keysym;
    std::uint8_t modifiers = 0;
    unsigned keycode = 0;
    unsigned mask = 0;  // the X modifier mask, lock keys left out
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data);

  std::vector<Grab> grabs_;
  // The grabbed combinations pressed and not yet let go: the key's release
  // ends one whatever modifiers are still held (the user may let go of Alt
  // first).
  std::vector<Grab> pressed_;
  unsigned lock_masks_ = 0;  // the lock keys' masks, read at the last grab
  NativeKeyGrabListener listener_;
  bool filtering_ = false;
  core::OwnerThread owner_{core::OwnerThread::Unbound{}};
};

}  // namespace velmora::gtk_desktop
