#pragma once
// A private D-Bus session bus for one test (dbus-daemon on a socket in a
// temporary folder, allowing everything to everyone on it), and the fake
// desktop services of tests/desktop_services started on it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {

class PrivateSessionBus {
 public:
  // Fails the test (and leaves address() empty) when the daemon does not start.
  PrivateSessionBus();
  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Starts `fake_desktop` with `arguments` on this bus (plus --address and
  // --log log()) and waits until it owns its names; false when it does not.
  // One started before ends first (the desktop restarts).
  bool start_fake_desktop(const std::filesystem::path& program, std::vector<std::string> arguments);
  // What the fake desktop logged, one call a line.
  std::string log() const;
  std::filesystem::path log_path() const { return folder_.path() / "desktop.log"; }
  // Waits until the log holds `text`.
  bool wait_for_log(const std::string& text) const;

 private:
  TempDir folder_;
  std::unique_ptr<BackgroundProcess> daemon_;
  std::unique_ptr<BackgroundProcess> desktop_;
  std::string address_;
};

}  // namespace velmora::test
