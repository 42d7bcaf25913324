#pragma once
// How one run of the application is set up: where its data lives, the
// monitors of its desktop, the bridge port, the clock and the runtime sizes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "shell/monitor.hpp"
#include "shell/runtime.hpp"

namespace velmora::platform {
class ProcessTree;
class SystemServices;
}

namespace velmora::shell {

class VirtualDesktop;

struct AppOptions {
  std::filesystem::path app_data_dir;
  // The local (non-roaming) data folder; empty: the XDG state folder joined
  // with the identifier. Set to <app_data_dir>/local when the run chose its root.
  std::filesystem::path local_data_dir;
  // The monitors of the virtual desktop; empty means default_monitor_layout().
  std::vector<Monitor> monitors;
  // The application's resource folder (the harness runtime and other files
  // shipped beside the program); empty when there is none.
  std::filesystem::path resource_dir;
  // Port of the web bridge on 127.0.0.1; 0 lets the system choose.
  std::uint16_t bridge_port = 0;
  // Run as the command-line tool: no single-instance hand-over, no bridge.
  bool headless_tool = false;
  // Where the application's time, randomness and operating-system services
  // come from; null means the system clock, the operating system's random
  // source and the Linux services of the process environment.
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<core::Random> random;
  std::shared_ptr<platform::SystemServices> services;
  // The tree of the process the application runs in (made once by `main`,
  // or by a test's support), which every start of a child and every
  // listener of the application goes through; build() refuses options
  // without one. Outlives the application.
  platform::ProcessTree* process_tree = nullptr;
  RuntimeOptions runtime;
  // Makes the window system the windows live on (the display's); null: a
  // virtual desktop of `monitors`.
  std::function<std::unique_ptr<VirtualDesktop>()> window_system;
};

}  // namespace velmora::shell
