#pragma once
// An X server of the bench's own (Xvfb, on a display number it picks
// itself, 1600 x 1000) with a window manager (openbox), started before any
// run that needs a display and ended with the object; one connection to it
// for the bench to read the screen.
#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "support/program_run.hpp"

namespace velmora::bench {

class BenchDisplay {
 public:
  BenchDisplay();
  BenchDisplay(const BenchDisplay&) = delete;
  BenchDisplay& operator=(const BenchDisplay&) = delete;
  ~BenchDisplay();
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  Display* x() const { return display_; }

 private:
  bool has_root_property(Atom atom) const;

  std::optional<Child> xvfb_;
  std::optional<Child> openbox_;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace velmora::bench
