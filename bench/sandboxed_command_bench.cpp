// What a sandboxed command costs, from outside: `true` as a workspace
// command of a headless velmora (desktop_harness_local_tool, its answer
// read), against the plainest way to run `sh -c true` in the same walls'
// namespaces with pasta on them: bubblewrap with namespaces of its own
// (user, PID, network), which reports them, pasta on that network
// namespace, and the command let go once pasta has written its pid file
// (target 1.2x). Then the same command in bubblewrap without a network
// namespace, the yardstick of what the namespaces alone cost.
// `--program=PATH` runs another build of velmora the same way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/alternation.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace velmora::bench;

std::string program_path = VELMORA_PROGRAM;

struct ProgramSide {
  ProgramSide() : home("sandboxed-command"), run({program_path, "--virtual-desktop"}, program_environment(home, std::nullopt), true) {
    address = page_address(run);
    call(address.port, address.token, "desktop_harness_permission",
         R"({"conversationId":"bench-conversation","permission":"workspace"})");
  }
  void command() {
    const std::string answer =
        call(address.port, address.token, "desktop_harness_local_tool",
             R"({"conversationId":"bench-conversation","requestId":"r)" + std::to_string(next++) +
                 R"(","tool":"local_project","args":{"operation":"run","command":"true"}})");
    if (answer.find("\"exitCode\":0") == std::string::npos) throw std::runtime_error("true failed: " + answer);
  }
  RunHome home;
  Child run;
  PageAddress address;
  long next = 0;
};

// Forks and execs `argv` with `keep` placed at 3, 4, ...; its pid.
pid_t start(const std::vector<std::string>& argv, const std::vector<int>& keep) {
  std::vector<char*> pointers;
  for (const auto& one : argv) pointers.push_back(const_cast<char*>(one.c_str()));
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<int> moved;
    for (const int fd : keep) moved.push_back(::fcntl(fd, F_DUPFD, 10));
    for (std::size_t i = 0; i < moved.size(); ++i) ::dup2(moved[i], static_cast<int>(3 + i));
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  return pid;
}

std::string read_some(int fd, char until) {
  std::string text;
  char buffer[512];
  while (text.find(until) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) != 1) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// `sh -c true` in bubblewrap with its own user, PID and (with `network`)
// network namespace, let go once pasta has configured the network.
void floor_command(bool network) {
  int info[2];
  int go[2];
  if (::pipe2(info, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> bubblewrap{"/usr/bin/bwrap", "--die-with-parent", "--unshare-user", "--unshare-pid"};
  if (network) bubblewrap.push_back("--unshare-net");
  bubblewrap.insert(bubblewrap.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--info-fd", "3",
                                       "/bin/sh", "-c", "read go <&4; exec sh -c true"});
  const pid_t sandbox = start(bubblewrap, {info[1], go[0]});
  ::close(info[1]);
  ::close(go[0]);
  pid_t pasta = -1;
  // Read before anything else: bubblewrap fails when its report has nowhere to go.
  const std::string report = read_some(info[0], '}');
  if (network) {
    const auto at = report.find("\"child-pid\":");
    if (at == std::string::npos) throw std::runtime_error("bubblewrap reported nothing");
    const std::string child = std::to_string(std::stol(report.substr(at + 12)));
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> helper{"/usr/bin/pasta", "--foreground", "--quiet"};
    if (::geteuid() == 0) helper.insert(helper.end(), {"--runas", "0"});
    helper.insert(helper.end(), {"--config-net", "--no-map-gw", "-T", "none", "-t", "none", "-U", "none", "-u", "none",
                                 "--userns", "/proc/" + child + "/ns/user", "--netns", "/proc/" + child + "/ns/net",
                                 "--pid", "/proc/self/fd/3"});
    pasta = start(helper, {ready[1]});
    ::close(ready[1]);
    if (read_some(ready[0], '\n').empty()) throw std::runtime_error("pasta did not start");
    ::close(ready[0]);
  }
  const char byte = '\n';
  (void)::write(go[1], &byte, 1);
  ::close(go[1]);
  ::close(info[0]);
  int status = 0;
  ::waitpid(sandbox, &status, 0);
  if (pasta > 0) {
    ::kill(pasta, SIGKILL);
    ::waitpid(pasta, nullptr, 0);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the floor's command failed");
}

const Comparison kComparisons[] = {
    {"workspace command true",
     "bubblewrap, pasta on its network, sh -c true",
     [] {
       auto program = std::make_shared<ProgramSide>();
       return Sides{[program] { program->command(); }, [] { floor_command(true); }};
     },
     1.2},
    {"workspace command true, against no network namespace",
     "bubblewrap without a network namespace, sh -c true",
     [] {
       auto program = std::make_shared<ProgramSide>();
       return Sides{[program] { program->command(); }, [] { floor_command(false); }};
     },
     0},
};

}  // namespace

int main(int argc, char** argv) {
  if (auto given = take_program_arg(argc, argv)) program_path = std::move(*given);
  const ComparisonArgs args = take_comparison_args(argc, argv);
  run_comparisons(kComparisons, args);
  return 0;
}
