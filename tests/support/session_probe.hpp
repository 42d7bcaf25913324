#pragma once
// The hostile child of the sandbox tests (session_probe.py, run by python3):
// it tries the X server (file and abstract socket), a Wayland socket, the
// session bus, the program's instance socket, a secret of the data folder,
// an ordinary file there and the session's variables; and memory no rlimit
// counts (a 4 GiB shared mapping, 32 MiB written into a memfd, into /dev/shm
// and into the runtime folder's place, a System V segment). It answers one
// "what reached|blocked" line each.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/session_bus.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {

struct SessionProbeTargets {
  std::string display;  // the X display's number
  std::filesystem::path runtime;  // holds the socket "wayland-probe"
  std::filesystem::path bus;      // the session bus's socket
  std::filesystem::path instance;
  std::vector<std::filesystem::path> secrets;  // files the child must not read
  std::filesystem::path shown;  // a file of the data folder the child may read
};

// The probe's whole command line after the program (python3).
std::vector<std::string> session_probe_arguments(const SessionProbeTargets& targets);

// What the probe answered, by name (true: reached).
using ProbeAnswers = std::map<std::string, bool>;
ProbeAnswers read_probe_answers(const std::string& output);

// A desktop session of a test's own for the probe to try: a small X server
// and a private session bus, both alive as long as this. `why_not()` is
// empty once both have started, else what failed.
class ProbedSession {
 public:
  ProbedSession();
  std::string why_not();
  const std::string& display() const { return display_; }  // the X display's number
  const std::string& bus_address() const { return bus_.address(); }
  // The bus's socket: its address is "unix:path=SOCKET,guid=...".
  std::filesystem::path bus_socket() const;

 private:
  BackgroundProcess xvfb_;
  std::string display_;
  PrivateSessionBus bus_;
};

// A listening Unix socket at `path`, standing for a server of the session;
// empty when it cannot be made.
platform::UniqueFd listen_unix_socket(const std::filesystem::path& path);

}  // namespace velmora::test
