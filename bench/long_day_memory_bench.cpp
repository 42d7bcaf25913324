// The program's own memory through a long day of use, from outside: one
// velmora on the bench's X server (Xvfb, openbox) called by eight clients at
// once, each on a thread of its own, as the pages of a working day call it:
//
//   notes      a sticky note shown, pinned above the others and let go, hidden
//   pet        the desktop pet shown, its panel opened and closed, hidden
//   tabs       the workbench tab opened on a loopback page, navigated, closed
//   capture    an area of the screen captured to a file, the davore back
//   imports    100 generated assets upserted, the library listed
//   knowledge  a small text file imported, searched and removed
//   canvas     canvas nodes patched and listed, the canvas state saved, loaded
//   chat       a chat message stored and listed, an agent chat answered by
//              the loopback cloud, its task acknowledged
//
// Figures: the Pss of velmora's own process (smaps_rollup; not its page and
// network processes) every few seconds; its growth from the end of the first
// minute to the end of the clients' run (target: under 20 MB over 30
// minutes; a shorter run carries its slope on to 30 minutes), the slope of
// the second half, and the Pss once the clients have stopped and the
// program was left idle (target: within 20 MB of the first minute's).
//
//   --minutes=N          how long the clients call (30); 4-5 to iterate
//   --idle-seconds=N     how long the program is left idle after (120)
//   --every-seconds=N    between samples (15)
//   --clients=a,b,...    only these clients (all eight), for a split run
//   --program=PATH       another build of velmora
//   --pid-file=PATH      where velmora's pid is written once it runs (for a
//                        heap profiler to attach to)
//
// The run has a home of its own (data folder, HOME, the XDG folders) in a
// temporary folder, no session bus; its cloud is the loopback fake the
// tests use, signed in through the program's own sign-in commands.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "support/fake_cloud.hpp"
#include "support/generated_asset.hpp"
#include "support/page_server.hpp"
#include "support/proc_field.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
// Last: Xlib's macros (None, Status) would rename what the headers above declare.
#include "support/bench_display.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace velmora::bench;
using velmora::core::Json;

constexpr double kGrowthTargetMb = 20;  // over 30 minutes, after the first
constexpr double kIdleTargetMb = 20;    // idle, above the first minute's
constexpr auto kSettle = 3s;            // for the davore's and the hidden windows' pages

const std::vector<std::string> kAllClients{"notes", "pet",    "tabs",   "capture",
                                           "imports", "knowledge", "canvas", "chat"};

struct Options {
  int minutes = 30;
  int idle_seconds = 120;
  int every_seconds = 15;
  std::set<std::string> clients{kAllClients.begin(), kAllClients.end()};
  std::string program = VELMORA_PROGRAM;
  std::string pid_file;
};

Options parse_options(int argc, char** argv) {
  Options options;
  const auto number = [](const std::string& arg, int least) {
    const int value = std::atoi(arg.c_str() + arg.find('=') + 1);
    if (value < least) throw std::runtime_error(arg + ": must be at least " + std::to_string(least));
    return value;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = arg.substr(arg.find('=') + 1);
    if (arg.starts_with("--minutes=")) options.minutes = number(arg, 2);
    else if (arg.starts_with("--idle-seconds=")) options.idle_seconds = number(arg, 0);
    else if (arg.starts_with("--every-seconds=")) options.every_seconds = number(arg, 1);
    else if (arg.starts_with("--program=")) options.program = value;
    else if (arg.starts_with("--pid-file=")) options.pid_file = value;
    else if (arg.starts_with("--clients=")) {
      options.clients.clear();
      std::istringstream names(value);
      for (std::string name; std::getline(names, name, ',');) {
        if (std::ranges::find(kAllClients, name) == kAllClients.end()) throw std::runtime_error("no client " + name);
        options.clients.insert(name);
      }
    } else {
      throw std::runtime_error("unknown option " + arg +
                               " (--minutes=N --idle-seconds=N --every-seconds=N --clients=a,b --program=PATH "
                               "--pid-file=PATH)");
    }
  }
  return options;
}

// A field of process `pid`'s smaps_rollup ("Pss", "Pss_Anon"), KiB.
long rollup_kib(pid_t pid, std::string_view field) {
  return proc_field_kib("/proc/" + std::to_string(pid) + "/smaps_rollup", field);
}

long pss_kib(pid_t pid) { return rollup_kib(pid, "Pss"); }

// The program's bridge as every client calls it.
struct Bridge {
  std::uint16_t port = 0;
  std::string token;
  // A store's refusal while another client's write holds it ("... is busy:
  // ... try again") is asked again a moment later, as the page does.
  Json call(const std::string& command, const Json& args, const std::string& window = "main") const {
    for (int attempt = 1;; ++attempt) {
      try {
        const std::string body = velmora::bench::call(port, token, command, args.dump(), window);
        return body.empty() ? Json() : Json::parse(body);
      } catch (const std::runtime_error& refused) {
        if (attempt == kBusyAttempts || std::string_view(refused.what()).find(" is busy: ") == std::string_view::npos) {
          throw;
        }
        ++busy_retries;
        std::this_thread::sleep_for(100ms);
      }
    }
  }
  static constexpr int kBusyAttempts = 50;
  mutable std::atomic<long> busy_retries{0};
};

// One client: its cycle (the calls it makes, given the cycle's number) and
// the pause after each cycle, as a user's pace on that page.
struct Client {
  std::string name;
  std::chrono::milliseconds pause;
  std::function<int(const Bridge&, int)> cycle;  // returns the calls it made
};

std::vector<Client> make_clients(const fs::path& home, const PageServer& pages) {
  // A capture moves the davore out of the picture for a moment, and a tab
  // opened meanwhile would be placed beside it there: a user does one or
  // the other, so those two clients take turns.
  static std::mutex davore;
  std::vector<Client> clients;
  clients.push_back({"notes", 400ms, [](const Bridge& bridge, int n) {
                       // A handful of notes, shown again and again: the
                       // labels come back as a user's notes do.
                       const std::string label = "note_" + std::to_string(n % 6 + 1);
                       bridge.call("show_note_window", {{"label", label},
                                                        {"x", 100 + 40 * (n % 6)},
                                                        {"y", 120 + 30 * (n % 6)},
                                                        {"width", 260},
                                                        {"height", 220}});
                       bridge.call("set_topmost", {{"topmost", true}}, label);
                       bridge.call("set_topmost", {{"topmost", false}}, label);
                       bridge.call("hide_note_window", {{"label", label}});
                       return 4;
                     }});
  clients.push_back({"pet", 400ms, [](const Bridge& bridge, int) {
                       bridge.call("desktop_pet_show",
                                   {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}});
                       bridge.call("desktop_pet_panel", {{"expanded", true}}, "desktop-pet");
                       bridge.call("desktop_pet_status", Json::object());
                       bridge.call("desktop_pet_panel", {{"expanded", false}}, "desktop-pet");
                       bridge.call("desktop_pet_hide", Json::object());
                       return 5;
                     }});
  clients.push_back({"tabs", 300ms, [&pages](const Bridge& bridge, int n) {
                       const std::string tab = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
                       const std::lock_guard turn(davore);
                       const long loaded = pages.loaded();
                       bridge.call("workbench_browser_tab",
                                   {{"tab", tab},
                                    {"request",
                                     {{"operation", "open"},
                                      {"url", pages.url("/page?open=" + std::to_string(n))},
                                      {"bounds", {{"x", 20}, {"y", 30}, {"width", 400}, {"height", 300}}}}}});
                       if (!pages.wait_for_loaded(loaded + 1)) throw std::runtime_error("a tab never loaded its page");
                       bridge.call("workbench_browser_tab",
                                   {{"tab", tab},
                                    {"request",
                                     {{"operation", "navigate"}, {"url", pages.url("/page?next=" + std::to_string(n))}}}});
                       if (!pages.wait_for_loaded(loaded + 2)) throw std::runtime_error("a tab never loaded the next page");
                       bridge.call("workbench_browser_tab", {{"tab", tab}, {"request", {{"operation", "close"}}}});
                       return 3;
                     }});
  clients.push_back({"capture", 500ms, [](const Bridge& bridge, int n) {
                       const std::lock_guard turn(davore);
                       const Json file = bridge.call("capture_screen_area_absolute_to_file",
                                                     {{"x", 40 * (n % 10)}, {"y", 30 * (n % 10)},
                                                      {"width", 400}, {"height", 300}});
                       // The davore, out of the picture for the capture, comes back.
                       bridge.call("open_davore", {{"width", 900}, {"height", 640}});
                       // The page takes the picture and the file goes; the
                       // bench's disk stays as it was.
                       std::error_code ignored;
                       if (file.is_string()) fs::remove(file.get<std::string>(), ignored);
                       return 2;
                     }});
  clients.push_back({"imports", 200ms, [](const Bridge& bridge, int n) {
                       if (n == 0) bridge.call("ensure_sqlite_asset_library", Json::object());
                       std::mt19937 random(static_cast<unsigned>(n));
                       Json assets = Json::array();
                       for (int i = 0; i < 100; ++i) assets.push_back(make_generated_asset(n * 100 + i, random));
                       bridge.call("upsert_assets", {{"assets", assets}});
                       bridge.call("list_assets", {{"options", {{"limit", 50}}}});
                       bridge.call("get_asset_count", {{"options", Json::object()}});
                       return n == 0 ? 4 : 3;
                     }});
  clients.push_back({"knowledge", 200ms, [home](const Bridge& bridge, int n) {
                       const fs::path source = home / ("notes-" + std::to_string(n % 4) + ".md");
                       std::ofstream(source) << "# Library " << n << "\n\nRevit families for the facade, round " << n
                                             << "\n";
                       const std::string id =
                           bridge.call("chat_agent_knowledge_import", {{"path", source.string()}})["id"];
                       bridge.call("chat_agent_knowledge_search", {{"fileIds", {id}}, {"query", "Revit"}});
                       bridge.call("chat_agent_knowledge_remove", {{"fileIds", {id}}});
                       return 3;
                     }});
  clients.push_back({"canvas", 150ms, [](const Bridge& bridge, int n) {
                       static thread_local std::string canvas;
                       if (canvas.empty()) canvas = bridge.call("list_canvases", Json::object())[0]["id"];
                       Json nodes = Json::array();
                       for (int i = 0; i < 20; ++i) {
                         nodes.push_back({{"id", "n" + std::to_string((n * 20 + i) % 400)},
                                          {"x", (n * 7 + i * 31) % 2000}, {"y", (i * 53) % 1500},
                                          {"width", 120}, {"height", 90}});
                       }
                       bridge.call("patch_canvas_nodes", {{"canvasId", canvas}, {"nodes", nodes}});
                       bridge.call("list_canvas_nodes", {{"canvasId", canvas}});
                       bridge.call("save_canvas_state",
                                   {{"state", {{"activeCanvasId", canvas},
                                               {"items", Json::array({{{"id", "a" + std::to_string(n % 50)}}})},
                                               {"scale", 1},
                                               {"updatedAt", 100 + n}}}});
                       bridge.call("load_canvas_state", Json::object());
                       return 4;
                     }});
  clients.push_back({"chat", 300ms, [](const Bridge& bridge, int n) {
                       const std::string conversation = "c" + std::to_string(n % 5);
                       const std::string number = std::to_string(n);
                       bridge.call("chat_upsert_conversation",
                                   {{"conversation", {{"id", conversation}, {"title", "t"}, {"model", "m"},
                                                      {"createdAt", 1}, {"updatedAt", 1 + n}, {"archived", false}}}});
                       bridge.call("chat_upsert_message",
                                   {{"message", {{"id", "m" + number}, {"conversationId", conversation},
                                                 {"content", "hello " + number}, {"role", "user"},
                                                 {"status", "completed"}, {"createdAt", 2 + n}}}});
                       bridge.call("chat_list_messages", {{"options", {{"conversationId", conversation}}}});
                       const std::string request = "chat_" + number;
                       bridge.call("agent_openai_chat",
                                   {{"request", {{"requestId", request},
                                                 {"messages", Json::array({{{"role", "user"},
                                                                            {"content", "hello " + number}}})}}}});
                       bridge.call("agent_ack_wallet_task", {{"requestId", request}});
                       return 5;
                     }});
  return clients;
}

struct Sample {
  double minute = 0;
  long pss = 0;
  // Its anonymous part: the heap, apart from the shared libraries' pages,
  // whose share moves whenever a page process starts or ends.
  long anon = 0;
  long calls = 0;
};

double mb(long kib) { return static_cast<double>(kib) / 1024; }

using Measure = long Sample::*;

// The median of `measure` over the samples from minute `from` to minute `to`, MB.
double level(const std::vector<Sample>& samples, double from, double to, Measure measure = &Sample::pss) {
  std::vector<long> within;
  for (const Sample& s : samples) {
    if (s.minute >= from - 1e-6 && s.minute <= to + 1e-6) within.push_back(s.*measure);
  }
  if (within.empty()) throw std::runtime_error("no sample between minutes " + std::to_string(from) + " and " +
                                               std::to_string(to) + ": sample more often");
  std::ranges::sort(within);
  return mb(within[within.size() / 2]);
}

// The least-squares slope of `measure` over the samples from `from` to `to`, MB a minute.
double slope_of(const std::vector<Sample>& samples, double from, double to, Measure measure = &Sample::pss) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    if (s.minute < from - 1e-6 || s.minute > to + 1e-6) continue;
    const double y = mb(s.*measure);
    n += 1;
    sx += s.minute;
    sy += y;
    sxx += s.minute * s.minute;
    sxy += s.minute * y;
  }
  const double spread = n * sxx - sx * sx;
  return spread > 0 ? (n * sxy - sx * sy) / spread : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const BenchDisplay display;
    PageServer pages;
    velmora::test::FakeCloud cloud;
    cloud.serve_accounts();
    cloud.serve_model_answer("Hello");

    const RunHome home("long-day");
    Environment environment = program_environment(home, display.name());
    // Xvfb has no GPU: WebKit would composite on Mesa's software rasterizer.
    environment.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    environment.emplace_back("VELMORA_CLOUD_API_BASE", cloud.base());
    const fs::path errors = home.path() / "stderr.txt";
    Child run({options.program}, environment, true, errors);
    const PageAddress address = page_address(run);
    if (!options.pid_file.empty()) std::ofstream(options.pid_file) << run.pid() << "\n";
    const Bridge bridge{address.port, address.token, {}};
    bridge.call("open_davore", {{"width", 900}, {"height", 640}});
    std::this_thread::sleep_for(kSettle);
    if (options.clients.contains("chat")) {
      const Json challenge = bridge.call("request_email_verification", {{"email", "user@example.test"}});
      bridge.call("verify_email_registration",
                  {{"email", "user@example.test"}, {"challengeId", challenge["challengeId"]}, {"code", "123456"}});
    }

    std::printf("long day: %d minute(s) of %zu client(s), then %d s idle; velmora pid %d, Pss before %.1f MB\n",
                options.minutes, options.clients.size(), options.idle_seconds, static_cast<int>(run.pid()),
                mb(pss_kib(run.pid())));
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::string failure;
    std::map<std::string, std::atomic<long>> calls;
    std::vector<std::thread> threads;
    for (const Client& client : make_clients(home.path(), pages)) {
      if (!options.clients.contains(client.name)) continue;
      std::atomic<long>& count = calls[client.name];
      threads.emplace_back([&, client] {
        try {
          for (int n = 0; !stop; ++n) {
            count += client.cycle(bridge, n);
            std::this_thread::sleep_for(client.pause);
          }
        } catch (const std::exception& error) {
          std::lock_guard lock(failure_mutex);
          if (failure.empty()) failure = client.name + ": " + error.what();
          stop = true;
        }
      });
    }
    const auto total_calls = [&] {
      long sum = 0;
      for (const auto& [name, count] : calls) sum += count.load();
      return sum;
    };

    const auto start = Clock::now();
    const auto minutes_since = [&](Clock::time_point from) {
      return std::chrono::duration<double, std::ratio<60>>(Clock::now() - from).count();
    };
    std::vector<Sample> samples;
    const auto sample = [&] {
      samples.push_back({minutes_since(start), pss_kib(run.pid()), rollup_kib(run.pid(), "Pss_Anon"), total_calls()});
      const Sample& s = samples.back();
      std::printf("  %6.2f min  Pss %7.1f MB  (anonymous %6.1f MB)  %7ld calls\n", s.minute, mb(s.pss), mb(s.anon),
                  s.calls);
      std::fflush(stdout);
    };
    const auto end = start + std::chrono::minutes(options.minutes);
    const auto every = std::chrono::seconds(options.every_seconds);
    for (auto next = start + every; !stop && next <= end; next += every) {
      std::this_thread::sleep_until(next);
      sample();
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    if (!failure.empty()) {
      std::ifstream in(errors);
      std::string said((std::istreambuf_iterator<char>(in)), {});
      throw std::runtime_error("client " + failure + "\nvelmora's errors end:\n" +
                               said.substr(said.size() > 3000 ? said.size() - 3000 : 0));
    }
    const double busy_end = samples.back().minute;
    std::printf("  idle:\n");
    for (auto next = Clock::now() + every, idle_end = Clock::now() + std::chrono::seconds(options.idle_seconds);
         next <= idle_end; next += every) {
      std::this_thread::sleep_until(next);
      sample();
    }
    const double idle_end = samples.back().minute;

    // Pictures and answers in flight move a busy sample by several MB
    // either way: a level is the median of the samples around it, a trend
    // the least-squares slope.
    const double first = level(samples, 0.75, 1.25);
    const double last = level(samples, busy_end - 0.5, busy_end);
    const double idle = level(samples, idle_end - 0.5, idle_end);
    const double slope = slope_of(samples, 1, busy_end);
    const double second_half = slope_of(samples, (1 + busy_end) / 2, busy_end);
    // Over a run of 30 minutes or more, what it measured; over a shorter
    // one, its slope carried on to the 29 minutes after the first.
    const double over_30 = options.minutes >= 30 ? last - first : slope * 29;

    std::printf("\ncalls a client:");
    for (const auto& [name, count] : calls) std::printf(" %s %ld", name.c_str(), count.load());
    std::printf(" (%ld in all, every one answered 200; %ld asked again after a busy store)\n", total_calls(),
                bridge.busy_retries.load());
    std::printf("velmora's Pss: %.1f MB at the first minute, %.1f MB at the end of the clients (%.2f min), "
                "%.1f MB idle %d s after\n",
                first, last, busy_end, idle, options.idle_seconds);
    std::printf("growth after the first minute: %.1f MB, slope %.2f MB a minute (%.2f in the second half); "
                "over 30 minutes %.1f MB (target < %.0f)%s\n",
                last - first, slope, second_half, over_30, kGrowthTargetMb,
                over_30 >= kGrowthTargetMb ? "  ABOVE TARGET" : "");
    std::printf("idle: %.1f MB above the first minute (target < %.0f)%s\n", idle - first, kIdleTargetMb,
                idle - first >= kIdleTargetMb ? "  ABOVE TARGET" : "");
    const Measure anon = &Sample::anon;
    std::printf("its anonymous part: %.1f MB at the first minute, %.1f MB at the end, %.1f MB idle; slope %.2f MB a "
                "minute\n",
                level(samples, 0.75, 1.25, anon), level(samples, busy_end - 0.5, busy_end, anon),
                level(samples, idle_end - 0.5, idle_end, anon), slope_of(samples, 1, busy_end, anon));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "long day memory bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
