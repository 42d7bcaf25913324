// What the listeners' peer check costs a new connection, from outside: each
// call is `path_kind` on a connection of its own (connected, written, its
// answer read to the close), on a headless velmora of its own home.
// - while a workspace command runs in its sandbox (a `sleep`), against the
//   same calls on a run where nothing runs (target 1.3x);
// - eight such connections made at once (the mean of their calls), against
//   one at a time, both while the command runs (target 2x); and the same
//   with nothing running, the yardstick of what eight at once cost the
//   bridge without any judgment; and the same pair on a bare loopback
//   server (accept_floor.hpp), what eight at once cost the kernel and the
//   callers alone on these processors.
// `--program=PATH` runs another build of velmora the same way.
#include <sys/types.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accept_floor.hpp"
#include "support/alternation.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

std::string program_path = VELMORA_PROGRAM;
constexpr const char* kHeldCommand = "sleep 3600.25";

// Whether a process runs `sleep 3600.25` (the held command's program).
bool held_command_runs() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (line == std::string("sleep\0003600.25\0", 14)) return true;
  }
  return false;
}

// A headless velmora; with `sandboxed`, a workspace command holding a
// sandbox for as long as the run lives.
struct Run {
  explicit Run(bool sandboxed)
      : home("peer-check"), child({program_path, "--virtual-desktop"}, program_environment(home, std::nullopt), true) {
    address = page_address(child);
    if (!sandboxed) return;
    call(address.port, address.token, "desktop_harness_permission",
         R"({"conversationId":"bench-conversation","permission":"workspace"})");
    // Answered only when the run ends and closes the connection.
    const std::uint16_t port = address.port;
    const std::string token = address.token;
    std::thread([port, token] {
      try {
        call(port, token, "desktop_harness_local_tool",
             std::string(R"({"conversationId":"bench-conversation","requestId":"held","tool":"local_project",)") +
                 R"("args":{"operation":"run","command":")" + kHeldCommand + R"("}})");
      } catch (const std::exception&) {
        // The run ended.
      }
    }).detach();
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!held_command_runs()) {
      if (Clock::now() > give_up) throw std::runtime_error("the workspace command never ran");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void first_call() const { (void)call(address.port, address.token, "path_kind", R"({"path":"/"})"); }

  RunHome home;
  Child child;
  PageAddress address;
};

// The same first call to the floor: a bare loopback server on as many
// threads as the bridge's io threads (accept_floor.hpp).
struct Floor {
  AcceptFloor server{2};
  void first_call() const { (void)call(server.port(), "none", "path_kind", R"({"path":"/"})"); }
};

template <typename Server>
double seconds_of(const Server& server) {
  const auto started = Clock::now();
  server.first_call();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The mean time of eight first calls on connections made at once, the
// median of as many such rounds as fit in `seconds`.
template <typename Server>
double eight_at_once(const Server& server, double seconds) {
  std::vector<double> means;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    std::vector<double> each(8);
    std::barrier start(8);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        each[i] = seconds_of(server);
      });
    }
    for (auto& caller : callers) caller.join();
    double sum = 0;
    for (const double one : each) sum += one;
    means.push_back(sum / 8);
  } while (Clock::now() < until);
  return quantile(means, 0.5);
}

template <typename Server>
double one_at_a_time(const Server& server, double seconds) {
  std::vector<double> times;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    times.push_back(seconds_of(server));
  } while (Clock::now() < until);
  return quantile(times, 0.5);
}

const Comparison kComparisons[] = {
    {"first call on a new connection, a sandbox running",
     "the same, nothing running",
     [] {
       auto sandboxed = std::make_shared<Run>(true);
       auto plain = std::make_shared<Run>(false);
       return Sides{[sandboxed] { sandboxed->first_call(); }, [plain] { plain->first_call(); }};
     },
     1.3},
    {"eight new connections at once, a sandbox running",
     "one at a time, a sandbox running",
     {},
     2.0,
     true,
     [] {
       auto sandboxed = std::make_shared<Run>(true);
       return Figures{[sandboxed](double seconds) { return eight_at_once(*sandboxed, seconds); },
                      [sandboxed](double seconds) { return one_at_a_time(*sandboxed, seconds); }};
     }},
    // The yardstick of the row above: what eight at once cost where no
    // peer is judged at all.
    {"eight new connections at once, nothing running",
     "one at a time, nothing running",
     {},
     0,
     true,
     [] {
       auto plain = std::make_shared<Run>(false);
       return Figures{[plain](double seconds) { return eight_at_once(*plain, seconds); },
                      [plain](double seconds) { return one_at_a_time(*plain, seconds); }};
     }},
    // And what eight at once cost the kernel and these callers alone, on
    // the same processors, with nothing of the program on the way.
    {"eight new connections at once, a bare server",
     "one at a time, a bare server",
     {},
     0,
     true,
     [] {
       auto floor = std::make_shared<Floor>();
       return Figures{[floor](double seconds) { return eight_at_once(*floor, seconds); },
                      [floor](double seconds) { return one_at_a_time(*floor, seconds); }};
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (auto given = take_program_arg(argc, argv)) program_path = std::move(*given);
  const ComparisonArgs args = take_comparison_args(argc, argv);
  run_comparisons(kComparisons, args);
  return 0;
}
