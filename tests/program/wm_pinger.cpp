// A window manager's ping of another program's window, as a window manager
// asks whether a window's program still answers: `wm_pinger WINDOW SECONDS`
// sends _NET_WM_PING to the X window WINDOW every 20 ms for SECONDS, hears
// the answers the program sends to the root window, and prints
// "pings=N answered=N worst_ms=N" (a ping still unanswered at the end
// counts with its age then, after a last second of waiting).
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wm_pinger WINDOW SECONDS\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "wm_pinger: no display\n");
    return 1;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const auto length = std::chrono::seconds(std::atoi(argv[2]));
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // The answer goes to the root window for its substructure's listeners.
  XSelectInput(display, root, SubstructureNotifyMask);

  // A ping's number rides in its time stamp, far from the window
  // manager's own.
  constexpr long kFirstStamp = 1L << 30;
  std::vector<Clock::time_point> sent;
  std::vector<bool> answered;
  long answers = 0;
  long worst = 0;
  const auto started = Clock::now();
  const auto sending_ends = started + length;
  auto next = started;
  for (;;) {
    const auto now = Clock::now();
    if (now >= sending_ends + std::chrono::seconds(1) || (now >= sending_ends && answers == static_cast<long>(sent.size()))) break;
    if (now >= next && now < sending_ends) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = kFirstStamp + static_cast<long>(sent.size());
      event.xclient.data.l[2] = static_cast<long>(window);
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      sent.push_back(Clock::now());
      answered.push_back(false);
      next += std::chrono::milliseconds(20);
    }
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping || static_cast<Window>(event.xclient.data.l[2]) != window) {
        continue;
      }
      const long number = event.xclient.data.l[1] - kFirstStamp;
      if (number < 0 || number >= static_cast<long>(sent.size()) || answered[number]) continue;
      answered[number] = true;
      ++answers;
      worst = std::max(worst, ms_between(sent[number], Clock::now()));
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&connection, 1, 5);
  }
  const auto end = Clock::now();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (!answered[i]) worst = std::max(worst, ms_between(sent[i], end));
  }
  std::printf("pings=%zu answered=%ld worst_ms=%ld\n", sent.size(), answers, worst);
  return 0;
}
