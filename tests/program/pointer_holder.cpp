// Another application that holds the pointer, as a window manager does while
// it handles a click on a window before handing the click on: it grabs the
// pointer on the root window, prints "ready", and holds it until it ends
// (the X server lets a grab go with its client's connection).
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "pointer_holder: no display\n");
    return 1;
  }
  const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask | ButtonReleaseMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grabbed != GrabSuccess) {
    std::fprintf(stderr, "pointer_holder: the pointer is not free (%d)\n", grabbed);
    return 1;
  }
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
