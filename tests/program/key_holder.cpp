// Another application holding a global shortcut, as desktop tools do: it
// grabs one key combination on the root window (the plain state only, as
// most such tools grab), prints "ready", and holds it until it ends (the X
// server lets the grab go with its client's connection).
//
//   key_holder KEYSYM [shift] [ctrl] [alt] [super]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int g_error = 0;

int on_error(Display*, XErrorEvent* event) {
  g_error = event->error_code;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || argc < 2) {
    std::fprintf(stderr, "usage: key_holder KEYSYM [shift] [ctrl] [alt] [super] (on a display)\n");
    return 2;
  }
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
  unsigned mask = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "shift") == 0) mask |= ShiftMask;
    if (std::strcmp(argv[i], "ctrl") == 0) mask |= ControlMask;
    if (std::strcmp(argv[i], "alt") == 0) mask |= Mod1Mask;
    if (std::strcmp(argv[i], "super") == 0) mask |= Mod4Mask;
  }
  XSetErrorHandler(on_error);
  XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (code == 0 || g_error != 0) {
    std::printf("taken\n");  // another client holds it
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
