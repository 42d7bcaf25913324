// Global shortcuts as X11 key grabs. A passive grab is bound to the exact
// modifier state, lock keys included, so each combination is grabbed once
// for every state Caps Lock, Num Lock and Scroll Lock can be in; a press
// with any of them on still reaches us. The X server refuses a grab another
// client holds with BadAccess, which is how a taken combination shows. A
// combination's release is its key's, whichever modifiers are still down.
#include "gtk_desktop/gtk_key_grabs_module.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace velmora::gtk_desktop {
namespace {

constexpr unsigned kModifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The modifier mask the key `keysym` sets (0 when no modifier has it).
unsigned modifier_mask_of(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return 0;
  unsigned mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int at = 0; at < map->max_keypermod; ++at) {
        if (map->modifiermap[modifier * map->max_keypermod + at] == code) mask |= 1u << modifier;
      }
    }
    XFreeModifiermap(map);
  }
  return mask;
}

// Every combination of the lock keys' masks, none first.
std::vector<unsigned> lock_states(Display* display) {
  std::vector<unsigned> locks{LockMask};
  for (const KeySym key : {XK_Num_Lock, XK_Scroll_Lock}) {
    const unsigned mask = modifier_mask_of(display, key);
    if (mask != 0 && std::ranges::find(locks, mask) == locks.end()) locks.push_back(mask);
  }
  std::vector<unsigned> states{0};
  for (const unsigned lock : locks) {
    const std::size_t count = states.size();
    for (std::size_t i = 0; i < count; ++i) states.push_back(states[i] | lock);
  }
  return states;
}

unsigned lock_masks(Display* display) {
  unsigned all = 0;
  for (const unsigned state : lock_states(display)) all |= state;
  return all;
}

unsigned or_else(unsigned mask, unsigned fallback) { return mask != 0 ? mask : fallback; }

// Alt and Super where the keyboard map puts them (Mod1 and Mod4 as usual
// when it has no such key).
unsigned x_mask(Display* display, std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kNativeKeyShift) mask |= ShiftMask;
  if (modifiers & kNativeKeyControl) mask |= ControlMask;
  if (modifiers & kNativeKeyAlt) mask |= or_else(modifier_mask_of(display, XK_Alt_L), Mod1Mask);
  if (modifiers & kNativeKeySuper) mask |= or_else(modifier_mask_of(display, XK_Super_L), Mod4Mask);
  return mask;
}

// Grabs (or releases) the key in every lock state; the first X error's code.
int change_grabs(Display* display, unsigned keycode, unsigned mask, bool grab) {
  GdkDisplay* gdk = gdk_display_get_default();
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk);
  for (const unsigned locks : lock_states(display)) {
    if (grab) {
      XGrabKey(display, static_cast<int>(keycode), mask | locks, root, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display, static_cast<int>(keycode), mask | locks, root);
    }
  }
  return gdk_x11_display_error_trap_pop(gdk);
}

}  // namespace

bool KeyGrabs::available() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

std::string KeyGrabs::grab(const std::string& keysym, std::uint8_t modifiers) {
  owner_.check("KeyGrabs", "grab");
  if (!available()) return "key grabs need an X11 display";
  Display* display = x_display();
  const KeySym symbol = XStringToKeysym(keysym.c_str());
  const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (keycode == 0) return "the key " + keysym + " is not on this keyboard";
  const unsigned mask = x_mask(display, modifiers);
  for (const Grab& held : grabs_) {
    if (held.keycode == keycode && held.mask == mask) return "this program holds the combination already";
  }
  if (const int error = change_grabs(display, keycode, mask, true); error != 0) {
    // Our own grabs of the lock states that did succeed go again.
    (void)change_grabs(display, keycode, mask, false);
    if (error == BadAccess) return "another program holds the combination";
    return "the X server refused the key grab (error " + std::to_string(error) + ")";
  }
  grabs_.push_back(Grab{keysym, modifiers, keycode, mask});
  lock_masks_ = lock_masks(display);
  if (!filtering_) {
    gdk_window_add_filter(nullptr, filter, this);
    filtering_ = true;
  }
  return {};
}

std::string KeyGrabs::release(const std::string& keysym, std::uint8_t modifiers) {
  owner_.check("KeyGrabs", "release");
  const auto held =
      std::ranges::find_if(grabs_, [&](const Grab& one) { return one.keysym == keysym && one.modifiers == modifiers; });
  if (held == grabs_.end()) return "the combination is not grabbed";
  const int error = change_grabs(x_display(), held->keycode, held->mask, false);
  std::erase_if(pressed_, [&](const Grab& down) { return down.keycode == held->keycode && down.mask == held->mask; });
  grabs_.erase(held);
  if (error != 0) return "the X server refused to release the key grab (error " + std::to_string(error) + ")";
  return {};
}

void KeyGrabs::release_all() {
  owner_.check("KeyGrabs", "release_all");
  for (const Grab& held : grabs_) (void)change_grabs(x_display(), held.keycode, held.mask, false);
  grabs_.clear();
  pressed_.clear();
  if (filtering_) gdk_window_remove_filter(nullptr, filter, this);
  filtering_ = false;
  listener_ = {};
}

GdkFilterReturn KeyGrabs::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<KeyGrabs*>(data);
  self->owner_.check("KeyGrabs", "filter");
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != DefaultRootWindow(event->xkey.display)) return GDK_FILTER_CONTINUE;
  const bool press = event->type == KeyPress;
  if (!press) {
    const auto down = std::ranges::find(self->pressed_, event->xkey.keycode, &Grab::keycode);
    if (down != self->pressed_.end()) {
      const Grab released = *down;
      self->pressed_.erase(down);
      if (self->listener_) self->listener_(released.keysym, released.modifiers, false);
      return GDK_FILTER_REMOVE;
    }
  }
  const unsigned state = event->xkey.state & ~self->lock_masks_;
  for (const Grab& held : self->grabs_) {
    if (held.keycode != event->xkey.keycode || (state & kModifierMasks) != held.mask) continue;
    // A key held down repeats its press; its one release ends them all.
    if (press && std::ranges::find(self->pressed_, held.keycode, &Grab::keycode) == self->pressed_.end()) {
      self->pressed_.push_back(held);
    }
    if (self->listener_) self->listener_(held.keysym, held.modifiers, press);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace velmora::gtk_desktop
