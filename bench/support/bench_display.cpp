/*
 * Brings up a private X server, connects to it and starts a window manager on it, in that order
 * because each step needs the one before. The constructor returns once the window manager has
 * announced itself on the root window, and throws if a step fails or that takes more than 20
 * seconds.
 */
#include "support/bench_display.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

BenchDisplay::BenchDisplay() {
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-br", "-nolisten",
                                         "tcp"},
                Environment{}, true);
  // "-displayfd 1" makes Xvfb write its chosen number to standard output once it is ready, so this
  // read also waits for the server.
  std::string number = xvfb_->read_line();
  while (!number.empty() && (number.back() == '\n')) number.pop_back();
  if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
  if (!display_) throw std::runtime_error("cannot open " + name_);
  openbox_.emplace(std::vector<std::string>{"openbox"}, Environment{{"DISPLAY", name_}}, false);
  // openbox names its check window on the root once it manages windows.
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  const auto deadline = Clock::now() + 20s;
  while (!has_root_property(check)) {
    if (Clock::now() > deadline) throw std::runtime_error("openbox did not start");
    std::this_thread::sleep_for(20ms);
  }
}

BenchDisplay::~BenchDisplay() {
  // The connection closes in the destructor's body, before the members holding the two child
  // processes are destroyed.
  if (display_) XCloseDisplay(display_);
}

bool BenchDisplay::has_root_property(Atom atom) const {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Asking for one unit of any type is enough to test for presence; a missing property still
  // returns Success, but with no items.
  const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1, False, AnyPropertyType,
                                        &type, &format, &items, &after, &data);
  if (data) XFree(data);
  return status == Success && items > 0;
}

}  // namespace velmora::bench
