/*
 * Runs a dbus-daemon from a configuration written into the temporary folder, then a fake desktop
 * on that bus. Each start is confirmed by the first line the child prints: the daemon's address,
 * which the desktop needs as an argument, and then the desktop's "ready". After that the desktop
 * is observed through its log file.
 */
#include "support/session_bus.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/time_factor.hpp"

namespace velmora::test {

PrivateSessionBus::PrivateSessionBus() {
  const auto config = folder_ / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // With --nofork the process started is the daemon itself, so daemon_ holds the real one and not
  // a parent that exits at once.
  daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                               "--print-address=1"});
  auto line = daemon_->read_line(scaled(std::chrono::seconds(20)));
  if (!line || line->empty()) {
    ADD_FAILURE() << "dbus-daemon did not start: " << daemon_->err();
    return;
  }
  address_ = *line;
}

bool PrivateSessionBus::start_fake_desktop(const std::filesystem::path& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {program.string(), "--address", address_, "--log", log_path().string()});
  desktop_.reset();  // a desktop started before gives its names up first
  desktop_ = std::make_unique<BackgroundProcess>(arguments);
  auto line = desktop_->read_line(scaled(std::chrono::seconds(20)));
  // No line within the time limit is an empty optional, which differs from "ready" and so counts
  // as a failed start too.
  if (line == "ready") return true;
  ADD_FAILURE() << "the fake desktop did not start: " << desktop_->err();
  return false;
}

std::string PrivateSessionBus::log() const {
  std::ifstream in(log_path());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PrivateSessionBus::wait_for_log(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  // The whole log is read again each round, so text logged before the call also counts, and a log
  // not created yet reads as empty.
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace velmora::test
