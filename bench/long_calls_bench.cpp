// Small calls while long ones run, from outside on the built program: a
// headless velmora of its own home is sent, one after the other, a
// 20,000-asset upsert_assets and a 20,000-node upsert_canvas_nodes (new ids
// every round) and a get_shortcut with a 60 MiB argument from one client,
// while a second client calls get_shortcut every 10 ms on a keep-alive
// connection, each call timed from when it was due (so a call held up makes
// the calls due meanwhile count as late too). Printed per round and as medians: each long call's time, and
// the small calls' p50, p99 and longest wait while the long calls ran
// (target: p99 at most 50 ms). Each long call is also timed alone, before
// the small caller starts, so that what the small caller costs it shows;
// `--program=PATH` runs another build of velmora the same way (the long
// calls' target: no slower than the build before by more than 10%).
//
// There is no floor: the target is the small calls' wait itself.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "support/generated_asset.hpp"
#include "support/keep_alive_client.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velmora::bench;

constexpr int kLongCallItems = 20'000;
constexpr std::size_t kLargeArgumentBytes = std::size_t{60} << 20;
constexpr double kSmallCallP99TargetMs = 50;
constexpr auto kSmallCallEvery = 10ms;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string assets_body(int round) {
  std::mt19937 random(static_cast<unsigned>(round));
  velmora::core::Json assets = velmora::core::Json::array();
  for (int i = 0; i < kLongCallItems; ++i) {
    velmora::core::Json asset = make_generated_asset(i, random);
    asset["id"] = "r" + std::to_string(round) + "-asset-" + std::to_string(i);
    assets.push_back(std::move(asset));
  }
  return velmora::core::Json{{"assets", std::move(assets)}}.dump();
}

std::string nodes_body(int round) {
  std::string body = R"({"canvasId":"c)" + std::to_string(round) + R"(","nodes":[)";
  char node[256];
  for (int i = 0; i < kLongCallItems; ++i) {
    const int length = std::snprintf(node, sizeof node,
                                     R"(%s{"id":"n%d","type":"image","x":%d,"y":%d,"width":100,"height":100,)"
                                     R"("zIndex":%d,"assetId":"asset-%d"})",
                                     i ? "," : "", i, i % 200 * 120, i / 200 * 120, i, i);
    body.append(node, static_cast<std::size_t>(length));
  }
  return body + "]}";
}

// A keep-alive connection making one small call after another.
class SmallCaller {
 public:
  SmallCaller(std::uint16_t port, const std::string& token) : fd_(connect_loopback_nodelay(port)) {
    const std::string body = R"({"name":"update_shortcut"})";
    request_ = "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nVelmora-Token: " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
  }
  ~SmallCaller() { ::close(fd_); }

  // One call's time in milliseconds.
  double call() {
    const auto started = Clock::now();
    if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
      throw std::runtime_error("small call not sent");
    }
    std::string answer;
    if (!read_http_message(fd_, pending_, answer)) throw std::runtime_error("small call not answered");
    if (!answer.starts_with("HTTP/1.1 200")) throw std::runtime_error("small call failed: " + answer);
    return ms_since(started);
  }

 private:
  int fd_;
  std::string request_, pending_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// get_shortcut with a 60 MiB argument beside its name, as a page's large
// data URL would be: an inline call whose cost is its parse.
std::string large_argument_body() {
  return R"({"name":"update_shortcut","data":")" + std::string(kLargeArgumentBytes, 'a') + R"("})";
}

struct Round {
  double assets_alone_ms, nodes_alone_ms, large_alone_ms, assets_ms, nodes_ms, large_ms;
  std::vector<double> small_ms;
};

Round run_round(const std::string& program, int round) {
  const RunHome home("long-calls");
  Child run({program, "--virtual-desktop"}, program_environment(home, std::nullopt), true);
  const PageAddress address = page_address(run);
  call(address.port, address.token, "ensure_sqlite_asset_library", "{}");
  Round figures{};
  // Alone: the same sizes, ids of their own.
  const std::string warm_assets = assets_body(1000 + round), warm_nodes = nodes_body(1000 + round);
  auto started = Clock::now();
  call(address.port, address.token, "upsert_assets", warm_assets);
  figures.assets_alone_ms = ms_since(started);
  started = Clock::now();
  call(address.port, address.token, "upsert_canvas_nodes", warm_nodes);
  figures.nodes_alone_ms = ms_since(started);
  const std::string large = large_argument_body();
  started = Clock::now();
  call(address.port, address.token, "get_shortcut", large);
  figures.large_alone_ms = ms_since(started);

  const std::string assets = assets_body(round), nodes = nodes_body(round);
  SmallCaller small(address.port, address.token);
  for (int i = 0; i < 50; ++i) (void)small.call();
  // A call every kSmallCallEvery, each timed from when it was due: a call
  // held up makes the ones due meanwhile late too, as a page's would be.
  std::atomic<bool> long_calls_done = false;
  std::atomic<bool> long_calls_begun = false;
  std::thread caller([&] {
    for (auto due = Clock::now(); !long_calls_done; due += kSmallCallEvery) {
      std::this_thread::sleep_until(due);
      const bool counted = long_calls_begun;
      (void)small.call();
      if (counted) figures.small_ms.push_back(ms_since(due));
    }
  });
  std::this_thread::sleep_for(100ms);
  long_calls_begun = true;
  started = Clock::now();
  call(address.port, address.token, "upsert_assets", assets);
  figures.assets_ms = ms_since(started);
  started = Clock::now();
  call(address.port, address.token, "upsert_canvas_nodes", nodes);
  figures.nodes_ms = ms_since(started);
  started = Clock::now();
  call(address.port, address.token, "get_shortcut", large);
  figures.large_ms = ms_since(started);
  long_calls_done = true;
  caller.join();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string program = VELMORA_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(arg.c_str() + 9));
    if (arg.starts_with("--program=")) program = arg.substr(10);
  }
  std::vector<double> assets_alone, nodes_alone, large_alone, assets, nodes, large, p50, p99, longest;
  for (int round = 0; round < rounds; ++round) {
    const Round figures = run_round(program, round);
    assets_alone.push_back(figures.assets_alone_ms);
    nodes_alone.push_back(figures.nodes_alone_ms);
    assets.push_back(figures.assets_ms);
    nodes.push_back(figures.nodes_ms);
    large_alone.push_back(figures.large_alone_ms);
    large.push_back(figures.large_ms);
    p50.push_back(percentile(figures.small_ms, 0.5));
    p99.push_back(percentile(figures.small_ms, 0.99));
    longest.push_back(percentile(figures.small_ms, 1.0));
    std::printf(
        "round %d: upsert_assets %.0f ms (alone %.0f), upsert_canvas_nodes %.0f ms (alone %.0f), "
        "60 MiB get_shortcut %.0f ms (alone %.0f); %zu small calls meanwhile: p50 %.2f ms, p99 %.2f ms, "
        "longest %.1f ms\n",
        round + 1, figures.assets_ms, figures.assets_alone_ms, figures.nodes_ms, figures.nodes_alone_ms,
        figures.large_ms, figures.large_alone_ms, figures.small_ms.size(), p50.back(), p99.back(), longest.back());
  }
  std::printf(
      "\nsmall calls while a %d-asset upsert, a %d-node canvas upsert and a 60 MiB call run (%s), "
      "median of %d rounds:\n"
      "  upsert_assets %.0f ms (alone %.0f ms), upsert_canvas_nodes %.0f ms (alone %.0f ms), "
      "60 MiB get_shortcut %.0f ms (alone %.0f ms)\n"
      "  small calls: p50 %.2f ms, p99 %.2f ms (target %.0f ms)%s, longest %.1f ms\n",
      kLongCallItems, kLongCallItems, program.c_str(), rounds, median(assets), median(assets_alone), median(nodes),
      median(nodes_alone), median(large), median(large_alone), median(p50), median(p99), kSmallCallP99TargetMs,
      median(p99) <= kSmallCallP99TargetMs ? "" : "  ABOVE TARGET", median(longest));
  return 0;
}
