// What a workbench tab opened and closed again leaves in the program, from
// outside, against tab_cycles_floor.c (GTK 3 + WebKitGTK alone doing the
// same cycles), both on an X server of the bench's own (Xvfb, openbox).
//
// A cycle of the program: `workbench_browser_tab` opens the tab on a page of
// the bench's loopback server, the page tells the server it has loaded (a
// fetch of /loaded from its load event), `workbench_browser_tab` closes the
// tab, and the next cycle starts a pause later. The floor's cycle makes a
// window and a web view on a context it keeps, loads the same page, ends the
// page process and destroys the window once the load has finished.
//
// Each side is a new process a round: warm-up cycles first (the first tabs
// build what every later tab shares: the caches of fonts, styles and
// WebKit's own tables), then the measured cycles. The resident size of the
// program's own process (VmRSS and RssAnon of /proc/PID/status, not its
// page and network processes) is read before the first cycle and every few
// cycles, a pause after a tab went; the figure is its growth per measured
// cycle, from the end of the warm-up to the last cycle and as the
// least-squares slope over the samples between.
//
// Every run of the program has a home of its own (data folder, HOME, the
// XDG folders) in a temporary folder, no session bus and no cloud address;
// so has the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/alternation.hpp"
#include "support/bench_display.hpp"
#include "support/page_server.hpp"
#include "support/proc_field.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace velmora::bench;

constexpr const char* kTab = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
// How long the program is left after its davore opened, for the davore's
// page and its declared hidden windows to load before the first tab.
constexpr auto kSettle = 3s;

struct Options {
  // A short run by default (about a minute and a half for both sides);
  // --warmup and --cycles for longer ones.
  int warmup = 50;
  int cycles = 150;
  int every = 10;  // cycles between samples of the resident size
  int rounds = 1;
  int pause_ms = 50;
  bool program = true;
  bool floor = true;
  bool floor_context_per_cycle = false;  // a context of the floor's cycle's own, gone with it

  // The cycles between samples on both sides: `every`, shortened so that the
  // end of the warm-up and the last cycle are among the samples.
  int step() const { return std::gcd(std::gcd(every, warmup == 0 ? every : warmup), cycles); }
};

Options parse_options(int argc, char** argv) {
  Options options;
  const auto number = [](const std::string& arg, std::size_t prefix, int least) {
    const int value = std::atoi(arg.c_str() + prefix);
    if (value < least) throw std::runtime_error(arg + ": must be at least " + std::to_string(least));
    return value;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--warmup=")) options.warmup = number(arg, 9, 0);
    else if (arg.starts_with("--cycles=")) options.cycles = number(arg, 9, 1);
    else if (arg.starts_with("--every=")) options.every = number(arg, 8, 1);
    else if (arg.starts_with("--rounds=")) options.rounds = number(arg, 9, 1);
    else if (arg.starts_with("--pause-ms=")) options.pause_ms = number(arg, 11, 0);
    else if (arg == "--program-only") options.floor = false;
    else if (arg == "--floor-only") options.program = false;
    else if (arg == "--floor-context-per-cycle") options.floor_context_per_cycle = true;
    else {
      throw std::runtime_error("unknown option " + arg +
                               " (--warmup=N --cycles=N --every=N --rounds=N --pause-ms=MS --program-only "
                               "--floor-only --floor-context-per-cycle)");
    }
  }
  return options;
}

// One reading of a process's resident size, KiB.
struct Sample {
  int cycle = 0;
  long rss = 0;
  long anon = 0;
};

long status_kib(pid_t pid, std::string_view field) {
  return proc_field_kib("/proc/" + std::to_string(pid) + "/status", field);
}

std::string file_start(const fs::path& path) {
  std::ifstream in(path);
  std::string text(4000, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// What WebKit is given on both sides: Xvfb has no GPU, and accelerated
// compositing would run on Mesa's software rasterizer in every page process.
constexpr std::pair<const char*, const char*> kNoCompositing{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"};

std::vector<Sample> program_run(const BenchDisplay& display, PageServer& server, const Options& options) {
  const RunHome home("tab-cycles");
  Environment environment = program_environment(home, display.name());
  environment.emplace_back(kNoCompositing.first, kNoCompositing.second);
  const fs::path errors = home.path() / "stderr.txt";
  Child run({VELMORA_PROGRAM}, environment, true, errors);
  const auto [port, path, token] = page_address(run);
  call(port, token, "open_davore", R"({"width":900,"height":640})");
  std::this_thread::sleep_for(kSettle);
  const std::string page = server.url("/page");
  const std::string open_tab = std::string(R"({"tab":")") + kTab +
                               R"(","request":{"operation":"open","url":")" + page +
                               R"(","bounds":{"x":20,"y":30,"width":400,"height":300}}})";
  const std::string close_tab = std::string(R"({"tab":")") + kTab + R"(","request":{"operation":"close"}})";
  std::vector<Sample> samples{{0, status_kib(run.pid(), "VmRSS"), status_kib(run.pid(), "RssAnon")}};
  const long loaded_before = server.loaded();
  const int total = options.warmup + options.cycles;
  for (int cycle = 1; cycle <= total; ++cycle) {
    call(port, token, "workbench_browser_tab", open_tab);
    if (!server.wait_for_loaded(loaded_before + cycle)) {
      throw std::runtime_error("the tab of cycle " + std::to_string(cycle) + " never loaded its page; velmora's errors begin:\n" +
                               file_start(errors));
    }
    call(port, token, "workbench_browser_tab", close_tab);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
    if (cycle % options.step() == 0) {
      samples.push_back({cycle, status_kib(run.pid(), "VmRSS"), status_kib(run.pid(), "RssAnon")});
    }
  }
  return samples;
}

std::vector<Sample> floor_run(const BenchDisplay& display, PageServer& server, const Options& options) {
  const TempFolder home("tab-cycles-floor");
  const fs::path h = home.path();
  const Environment environment{{"DISPLAY", display.name()},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"HOME", h.string()},
                                {"XDG_DATA_HOME", (h / "share").string()},
                                {"XDG_CACHE_HOME", (h / "cache").string()},
                                {"XDG_CONFIG_HOME", (h / "config").string()},
                                {"XDG_STATE_HOME", (h / "state").string()},
                                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                {kNoCompositing.first, kNoCompositing.second}};
  const int total = options.warmup + options.cycles;
  const long pages_before = server.pages();
  std::vector<std::string> argv{FLOOR_PROGRAM, server.url("/page"), std::to_string(total),
                                std::to_string(options.step()), std::to_string(options.pause_ms)};
  if (options.floor_context_per_cycle) argv.emplace_back("new-context");
  Child run(argv, environment, true, h / "stderr.txt");
  std::vector<Sample> samples;
  for (std::string line; !(line = run.read_line()).empty() && !line.starts_with("done");) {
    Sample sample;
    if (std::sscanf(line.c_str(), "cycle %d rss %ld anon %ld", &sample.cycle, &sample.rss, &sample.anon) != 3) {
      throw std::runtime_error("the floor printed " + line);
    }
    samples.push_back(sample);
  }
  if (samples.empty() || samples.back().cycle != total) {
    throw std::runtime_error("the floor ended before its last cycle; its errors begin:\n" + file_start(h / "stderr.txt"));
  }
  // The floor waits for its own loads' end, not for the pages' word (a page
  // process it ends at once may not get to send it); each load asked for the
  // page anew.
  if (server.pages() - pages_before != total) {
    throw std::runtime_error("the floor asked for the page " + std::to_string(server.pages() - pages_before) +
                             " times in " + std::to_string(total) + " cycles");
  }
  return samples;
}

// A run's figures: sizes in MB, growth in KB per measured cycle.
struct Growth {
  double start_mb = 0, warm_mb = 0, end_mb = 0;
  double rss_kb_per_cycle = 0;    // from the end of the warm-up to the last cycle
  double slope_kb_per_cycle = 0;  // least squares over the measured samples
  double anon_kb_per_cycle = 0;   // RssAnon, from the end of the warm-up to the last cycle
};

Growth growth_of(const std::vector<Sample>& samples, const Options& options) {
  const auto at = [&](int cycle) {
    const auto found = std::ranges::find_if(samples, [&](const Sample& s) { return s.cycle == cycle; });
    if (found == samples.end()) throw std::runtime_error("no sample at cycle " + std::to_string(cycle));
    return *found;
  };
  const Sample start = at(0), warm = at(options.warmup), end = at(options.warmup + options.cycles);
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    if (s.cycle < options.warmup) continue;
    n += 1;
    sx += s.cycle;
    sy += static_cast<double>(s.rss);
    sxx += static_cast<double>(s.cycle) * s.cycle;
    sxy += static_cast<double>(s.cycle) * static_cast<double>(s.rss);
  }
  const double spread = n * sxx - sx * sx;
  // KiB as KB of 1,024 bytes throughout, as /proc gives them.
  return {static_cast<double>(start.rss) / 1024,
          static_cast<double>(warm.rss) / 1024,
          static_cast<double>(end.rss) / 1024,
          static_cast<double>(end.rss - warm.rss) / options.cycles,
          spread > 0 ? (n * sxy - sx * sy) / spread : 0,
          static_cast<double>(end.anon - warm.anon) / options.cycles};
}

void print_growth(const char* side, const Growth& g) {
  std::printf("  %-8s %7.1f MB %7.1f MB %7.1f MB %9.1f KB %9.1f KB %9.1f KB\n", side, g.start_mb, g.warm_mb, g.end_mb,
              g.rss_kb_per_cycle, g.slope_kb_per_cycle, g.anon_kb_per_cycle);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const BenchDisplay display;
    PageServer server;
    std::vector<double> program_rss, program_slope, floor_rss, floor_slope;
    std::printf("tab cycles: %d warm-up and %d measured a run, %d ms between cycles, %d round(s); the floor %s\n",
                options.warmup, options.cycles, options.pause_ms, options.rounds,
                options.floor_context_per_cycle ? "makes a context every cycle" : "keeps one context");
    std::printf("  %-8s %10s %10s %10s %12s %12s %12s\n", "side", "start", "warm", "end", "RSS/cycle", "slope/cycle",
                "anon/cycle");
    for (int round = 0; round < options.rounds; ++round) {
      const auto run_program = [&] {
        if (!options.program) return;
        const Growth g = growth_of(program_run(display, server, options), options);
        program_rss.push_back(g.rss_kb_per_cycle);
        program_slope.push_back(g.slope_kb_per_cycle);
        print_growth("velmora", g);
      };
      const auto run_floor = [&] {
        if (!options.floor) return;
        const Growth g = growth_of(floor_run(display, server, options), options);
        floor_rss.push_back(g.rss_kb_per_cycle);
        floor_slope.push_back(g.slope_kb_per_cycle);
        print_growth("floor", g);
      };
      // Each side first in turn, so that a drift of the machine weighs on both alike.
      if (round % 2) {
        run_floor();
        run_program();
      } else {
        run_program();
        run_floor();
      }
    }
    const auto median = [](const std::vector<double>& values) { return quantile(values, 0.5); };
    std::printf("\nresident growth of the program's own process per tab cycle, median of %d round(s):\n",
                options.rounds);
    if (options.program) {
      std::printf("  velmora: %.1f KB (slope %.1f KB)\n", median(program_rss), median(program_slope));
    }
    if (options.floor) {
      std::printf("  GTK + WebKit floor: %.1f KB (slope %.1f KB)\n", median(floor_rss), median(floor_slope));
    }
    if (options.program && options.floor) {
      const double floor_growth = median(floor_slope);
      if (floor_growth > 0) {
        std::printf("  velmora / floor: %.2fx (slopes)\n", median(program_slope) / floor_growth);
      } else {
        std::printf("  velmora / floor: no ratio, the floor did not grow (slope %.1f KB)\n", floor_growth);
      }
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tab cycles bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
