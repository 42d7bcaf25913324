// Desktop-wide key events for the pet's keyboard watcher: XInput 2 raw key
// presses and releases selected on the root window of a connection of the
// watch's own. Raw events reach every client that selects them, whichever
// window has the focus, and need no privilege. The key itself is never read:
// the event's data is not even fetched.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "gtk_desktop/gtk_screen_module.hpp"

namespace velmora::gtk_desktop {

struct KeyWatches::Watch {
  Display* display = nullptr;
  int opcode = 0;  // XInput's major opcode on this connection
  int wake = -1;   // an eventfd: written to end the watch
  std::function<void()> on_key;
  std::thread thread;

  ~Watch() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (display) XCloseDisplay(display);
    if (wake >= 0) ::close(wake);
  }

  // On the watch's thread, until woken.
  void run() {
    pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type == GenericEvent && cookie.extension == opcode &&
            (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease)) {
          on_key();
        }
      }
      if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
      if (waits[1].revents != 0) return;
      if ((waits[0].revents & (POLLERR | POLLHUP)) != 0) return;
    }
  }
};

KeyWatches::KeyWatches() = default;

KeyWatches::~KeyWatches() {
  std::map<std::uint64_t, std::unique_ptr<Watch>> ending;
  {
    std::lock_guard lock(mutex_);
    ending = std::move(watches_);
  }
}

std::uint64_t KeyWatches::watch(const ScreenAccess& access, std::function<void()> on_key, std::string& error) {
  // Under XWayland the X server hears only the keys typed into X clients:
  // a watcher there would miss every Wayland program, so it stays off.
  if (access.wayland) {
    error = "Wayland lets no program hear the desktop's keys";
    return 0;
  }
  if (access.x11_display.empty()) {
    error = "this display has no desktop-wide keys";
    return 0;
  }
  auto watch = std::make_unique<Watch>();
  watch->on_key = std::move(on_key);
  watch->display = XOpenDisplay(access.x11_display.c_str());
  if (!watch->display) {
    error = "cannot open the X display " + access.x11_display;
    return 0;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(watch->display, "XInputExtension", &watch->opcode, &event_base, &error_base)) {
    error = "the X server has no XInput extension";
    return 0;
  }
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(watch->display, &major, &minor) != Success) {
    error = "the X server's XInput is older than 2.0";
    return 0;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(watch->display, DefaultRootWindow(watch->display), &mask, 1);
  XSync(watch->display, False);
  watch->wake = ::eventfd(0, EFD_CLOEXEC);
  if (watch->wake < 0) {
    error = "no event descriptor for the key watch";
    return 0;
  }
  try {
    watch->thread = std::thread([raw = watch.get()] { raw->run(); });
  } catch (const std::system_error& failed) {
    error = failed.what();
    return 0;
  }
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  watches_[id] = std::move(watch);
  return id;
}

void KeyWatches::unwatch(std::uint64_t id) {
  std::unique_ptr<Watch> ending;
  {
    std::lock_guard lock(mutex_);
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    ending = std::move(found->second);
    watches_.erase(found);
  }
}

}  // namespace velmora::gtk_desktop
