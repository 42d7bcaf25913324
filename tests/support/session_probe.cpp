/*
 * Sets up what the sandbox probe is pointed at, builds its command line and parses its answers. A
 * ProbedSession should be asked why_not() first, since bus_socket() relies on the address form
 * checked there.
 */
#include "support/session_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <sstream>

namespace velmora::test {

// Xvfb picks a free display and writes its number to descriptor 1, so xvfb_ must be initialised
// before display_, which reads that line. No line leaves display_ empty, which why_not() reports.
ProbedSession::ProbedSession()
    : xvfb_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "64x64x24", "-nolisten", "tcp"}),
      display_(xvfb_.read_line().value_or("")) {}

std::string ProbedSession::why_not() {
  if (display_.empty()) return "the X server did not start: " + xvfb_.err();
  if (!bus_.address().starts_with("unix:path=")) return "the session bus did not start: " + bus_.address();
  return {};
}

std::filesystem::path ProbedSession::bus_socket() const {
  const std::string& address = bus_.address();
  // "unix:path=" is 10 characters long: in "unix:path=/tmp/bus,guid=ab" the comma is at 18, so 8
  // characters, "/tmp/bus", are taken.
  return address.substr(10, address.find(',') - 10);
}

std::vector<std::string> session_probe_arguments(const SessionProbeTargets& targets) {
  std::string secrets;
  for (const auto& secret : targets.secrets) secrets += (secrets.empty() ? "" : ":") + secret.string();
  return {"-B",
          VELMORA_SESSION_PROBE_SCRIPT,
          targets.display,
          targets.runtime.string(),
          targets.bus.string(),
          targets.instance.string(),
          secrets,
          targets.shown.string()};
}

ProbeAnswers read_probe_answers(const std::string& output) {
  ProbeAnswers answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    std::string answer;
    // A line with fewer than two words is skipped, and an answer other than "reached" is stored as
    // false.
    if (words >> what >> answer) answers[what] = answer == "reached";
  }
  return answers;
}

platform::UniqueFd listen_unix_socket(const std::filesystem::path& path) {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path is refused, as the terminating zero must fit as well.
  if (!socket || path.native().size() >= sizeof address.sun_path) return platform::UniqueFd();
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 8) != 0) {
    return platform::UniqueFd();
  }
  return socket;
}

}  // namespace velmora::test
