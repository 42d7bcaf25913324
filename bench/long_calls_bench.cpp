// Small calls while long ones run, from outside on the built program: a
// headless velmora of its own home is sent, one after the other, a
// 20,000-asset upsert_assets, a 20,000-node upsert_canvas_nodes (new ids
// every round), a move_assets_from_folders of the 30 folders holding about
// 8,500 of those assets, a chat_upsert_message of a reply with 20,000
// thinking steps and 8 MiB of text, and a get_shortcut with a 60 MiB
// argument from one client, while a second client calls get_shortcut every
// 10 ms on a keep-alive connection, each call timed from when it was due (so
// a call held up makes the calls due meanwhile count as late too). Printed
// per round and as medians: each long call's time with the p99 of the
// small calls due while it ran, and the small calls' p50, p99 and longest
// wait over all the long calls (target: p99 at most 50 ms). Each long call
// is also timed alone, before the small caller starts, so that what the
// small caller costs it shows; `--program=PATH` runs another build of
// velmora the same way (the long calls' target: no slower than the build
// before by more than 10%).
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
#include <string_view>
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
constexpr std::size_t kLongMessageBytes = std::size_t{8} << 20;
constexpr int kMovedFolders = 30;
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

// The assets of the first kMovedFolders generated folders moved into the last.
std::string move_body() {
  velmora::core::Json sources = velmora::core::Json::array();
  for (int i = 0; i < kMovedFolders; ++i) sources.push_back("folder-" + std::to_string(i));
  return velmora::core::Json{{"sourceFolderIds", std::move(sources)},
                             {"destinationFolderId", "folder-" + std::to_string(kGeneratedFolders - 1)}}
      .dump();
}

constexpr std::string_view kChatConversation = "long-calls-chat";

std::string conversation_body() {
  return velmora::core::Json{{"conversation",
                              {{"id", kChatConversation},
                               {"title", "long calls"},
                               {"model", "m"},
                               {"createdAt", 1},
                               {"updatedAt", 1},
                               {"archived", false}}}}
      .dump();
}

// A finished reply as a long answer saves it: its text and every thinking step.
std::string message_body(int round) {
  velmora::core::Json steps = velmora::core::Json::array();
  for (int i = 0; i < kLongCallItems; ++i) {
    steps.push_back({{"id", "step-" + std::to_string(i)},
                     {"title", "looked at source " + std::to_string(i)},
                     {"detail", "read the page and kept the part about step " + std::to_string(i)}});
  }
  return velmora::core::Json{{"message",
                              {{"id", "reply-" + std::to_string(round)},
                               {"conversationId", kChatConversation},
                               {"role", "assistant"},
                               {"content", std::string(kLongMessageBytes, 'w')},
                               {"status", "done"},
                               {"createdAt", 2 + round},
                               {"thinkingSteps", std::move(steps)}}}}
      .dump();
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

// One long call: its command, and its bodies timed alone and beside the small caller.
struct LongCall {
  std::string label, command, alone_body, body;
};

std::vector<LongCall> long_calls(int round) {
  const std::string large = large_argument_body();
  return {
      {"upsert_assets", "upsert_assets", assets_body(1000 + round), assets_body(round)},
      {"upsert_canvas_nodes", "upsert_canvas_nodes", nodes_body(1000 + round), nodes_body(round)},
      // Alone, it moves the first assets' share of the folders; beside the
      // small caller, the same share of the assets upserted since.
      {"move_assets_from_folders", "move_assets_from_folders", move_body(), move_body()},
      {"8 MiB chat_upsert_message", "chat_upsert_message", message_body(1000 + round), message_body(round)},
      {"60 MiB get_shortcut", "get_shortcut", large, large},
  };
}

struct Round {
  std::vector<double> alone_ms, beside_ms;
  std::vector<double> small_ms;
  // The small calls due while each long call ran, by the long call.
  std::vector<std::vector<double>> small_ms_during;
};

Round run_round(const std::string& program, const std::vector<LongCall>& calls) {
  const RunHome home("long-calls");
  Child run({program, "--virtual-desktop"}, program_environment(home, std::nullopt), true);
  const PageAddress address = page_address(run);
  call(address.port, address.token, "ensure_sqlite_asset_library", "{}");
  call(address.port, address.token, "chat_upsert_conversation", conversation_body());
  Round figures{};
  // Alone: the same sizes, ids of their own.
  for (const LongCall& long_call : calls) {
    const auto started = Clock::now();
    call(address.port, address.token, long_call.command, long_call.alone_body);
    figures.alone_ms.push_back(ms_since(started));
  }

  SmallCaller small(address.port, address.token);
  for (int i = 0; i < 50; ++i) (void)small.call();
  // A call every kSmallCallEvery, each timed from when it was due: a call
  // held up makes the ones due meanwhile late too, as a page's would be.
  std::atomic<bool> long_calls_done = false;
  std::atomic<bool> long_calls_begun = false;
  std::atomic<std::size_t> running = 0;  // the long call being made
  figures.small_ms_during.resize(calls.size());
  std::thread caller([&] {
    for (auto due = Clock::now(); !long_calls_done; due += kSmallCallEvery) {
      std::this_thread::sleep_until(due);
      const bool counted = long_calls_begun;
      const std::size_t during = running;
      (void)small.call();
      if (counted) {
        figures.small_ms.push_back(ms_since(due));
        figures.small_ms_during[during].push_back(figures.small_ms.back());
      }
    }
  });
  std::this_thread::sleep_for(100ms);
  long_calls_begun = true;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    running = i;
    const auto started = Clock::now();
    call(address.port, address.token, calls[i].command, calls[i].body);
    figures.beside_ms.push_back(ms_since(started));
  }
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
  std::vector<std::vector<double>> alone, beside, p99_during;
  std::vector<double> p50, p99, longest;
  std::vector<std::string> labels;
  for (int round = 0; round < rounds; ++round) {
    const std::vector<LongCall> calls = long_calls(round);
    const Round figures = run_round(program, calls);
    alone.resize(calls.size());
    beside.resize(calls.size());
    p99_during.resize(calls.size());
    labels.clear();
    std::printf("round %d:", round + 1);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      labels.push_back(calls[i].label);
      alone[i].push_back(figures.alone_ms[i]);
      beside[i].push_back(figures.beside_ms[i]);
      p99_during[i].push_back(percentile(figures.small_ms_during[i], 0.99));
      std::printf("%s %s %.0f ms (alone %.0f, small calls' p99 %.2f ms)", i ? "," : "", calls[i].label.c_str(),
                  figures.beside_ms[i], figures.alone_ms[i], p99_during[i].back());
    }
    p50.push_back(percentile(figures.small_ms, 0.5));
    p99.push_back(percentile(figures.small_ms, 0.99));
    longest.push_back(percentile(figures.small_ms, 1.0));
    std::printf("; %zu small calls meanwhile: p50 %.2f ms, p99 %.2f ms, longest %.1f ms\n", figures.small_ms.size(),
                p50.back(), p99.back(), longest.back());
  }
  std::printf("\nsmall calls while the long calls run one after another (%s), median of %d rounds:\n",
              program.c_str(), rounds);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::printf("  %s %.0f ms (alone %.0f ms); small calls due meanwhile: p99 %.2f ms\n", labels[i].c_str(),
                median(beside[i]), median(alone[i]), median(p99_during[i]));
  }
  std::printf("  small calls: p50 %.2f ms, p99 %.2f ms (target %.0f ms)%s, longest %.1f ms\n", median(p50),
              median(p99), kSmallCallP99TargetMs, median(p99) <= kSmallCallP99TargetMs ? "" : "  ABOVE TARGET",
              median(longest));
  return 0;
}
