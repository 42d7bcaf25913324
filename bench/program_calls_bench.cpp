// Many small callers of the built program, from outside: 4, 16 and 64
// keep-alive connections calling get_shortcut back to back on a headless
// velmora of its own home, against the same callers on a thread-per-
// connection echo with one hand-off (thread_echo_floor.hpp), which answers
// with the very bytes the program answered. Both sides are new every round
// (a program started, a floor listening) and alternated. Figures: the seconds
// per call over all callers, the inverse of the throughput (target 1.2x),
// and the 99th percentile of the calls' latency (target 2x).
//
// Then one line: 256 callers for a few seconds on the program, the
// longest wait of any call, first calls included (target: at most 2 s), so
// that every ready connection is seen to be served in turn.
// `--program=PATH` runs another build of velmora the same way.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/alternation.hpp"
#include "support/keep_alive_client.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
#include "thread_echo_floor.hpp"

namespace {

using namespace velmora::bench;

constexpr std::string_view kAnswerEnd = "\"Alt+G\"";
constexpr double kLongestWaitTargetSeconds = 2.0;
// The velmora run: this build's, or another build's (--program=PATH).
std::string program_path = VELMORA_PROGRAM;

std::string small_call(std::uint16_t port, const std::string& token) {
  const std::string body = R"({"name":"update_shortcut"})";
  return "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nVelmora-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A headless velmora, its small call and the whole answer it gives.
struct ProgramSide {
  ProgramSide()
      : home("program-calls"), run({program_path, "--virtual-desktop"}, program_environment(home, std::nullopt), true) {
    address = page_address(run);
    request = small_call(address.port, address.token);
    const int fd = connect_loopback_nodelay(address.port);
    std::string pending;
    const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    const bool answered = sent && read_http_message(fd, pending, answer);
    ::close(fd);
    if (!answered || !answer.starts_with("HTTP/1.1 200") || !answer.ends_with(kAnswerEnd)) {
      throw std::runtime_error("get_shortcut did not answer as expected: " + answer);
    }
  }
  RunHome home;
  Child run;
  PageAddress address;
  std::string request, answer;
};

enum class Figure { SecondsPerCall, P99 };

double figure_of(const CallerRun& run, Figure figure) {
  if (figure == Figure::P99) return quantile(run.latencies, 0.99);
  return run.seconds / static_cast<double>(run.latencies.size());
}

Figures small_calls(int callers, Figure figure) {
  auto program = std::make_shared<ProgramSide>();
  auto floor = std::make_shared<ThreadEchoFloor>(program->answer);
  const std::string floor_request = small_call(floor->port(), program->address.token);
  return {
      [program, callers, figure](double seconds) {
        return figure_of(
            run_callers(program->address.port, program->request, std::string(kAnswerEnd), callers, seconds), figure);
      },
      [program, floor, floor_request, callers, figure](double seconds) {
        return figure_of(run_callers(floor->port(), floor_request, std::string(kAnswerEnd), callers, seconds), figure);
      }};
}

constexpr std::string_view kFloor = "echo: thread a connection, one hand-off";

const Comparison kComparisons[] = {
    {"get_shortcut, 4 callers, 1/throughput",
     kFloor,
     {},
     1.2,
     true,
     [] { return small_calls(4, Figure::SecondsPerCall); }},
    {"get_shortcut, 4 callers, p99", kFloor, {}, 2.0, true, [] { return small_calls(4, Figure::P99); }},
    {"get_shortcut, 16 callers, 1/throughput",
     kFloor,
     {},
     1.2,
     true,
     [] { return small_calls(16, Figure::SecondsPerCall); }},
    {"get_shortcut, 16 callers, p99", kFloor, {}, 2.0, true, [] { return small_calls(16, Figure::P99); }},
    {"get_shortcut, 64 callers, 1/throughput",
     kFloor,
     {},
     1.2,
     true,
     [] { return small_calls(64, Figure::SecondsPerCall); }},
    {"get_shortcut, 64 callers, p99", kFloor, {}, 2.0, true, [] { return small_calls(64, Figure::P99); }},
};

void longest_wait_of_256(double seconds) {
  ProgramSide program;
  const CallerRun run = run_callers(program.address.port, program.request, std::string(kAnswerEnd), 256, seconds);
  const double longest = *std::ranges::max_element(run.latencies);
  const auto over = std::ranges::count_if(run.latencies, [](double s) { return s > kLongestWaitTargetSeconds; });
  std::printf(
      "get_shortcut, 256 callers for %.1f s: %zu calls, p50 %.2f ms, p99 %.1f ms, longest %.0f ms "
      "(target %.0f ms)%s, %td over it\n",
      seconds, run.latencies.size(), quantile(run.latencies, 0.5) * 1e3, quantile(run.latencies, 0.99) * 1e3,
      longest * 1e3, kLongestWaitTargetSeconds * 1e3, longest <= kLongestWaitTargetSeconds ? "" : "  ABOVE TARGET",
      over);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto given = take_program_arg(argc, argv)) program_path = std::move(*given);
  ComparisonArgs args = take_comparison_args(argc, argv);
  run_comparisons(kComparisons, args);
  if (args.selected("get_shortcut, 256 callers")) longest_wait_of_256(5.0);
  return 0;
}
