// The memory a large call leaves behind, from outside: a headless velmora
// (its own home, no display) is given a canvas state of 100,000 nodes
// (`save_canvas_state`, about 23 MB of JSON) and asked for it back
// (`load_canvas_state`); two seconds after the answer its resident size is
// read against its resident size at idle (target: within 100 MB of idle).
// Its peak while doing so is printed beside the peak of a plain reader and
// writer doing the same work (memory_given_back_floor.cpp), both as growth
// over a process that has started. Rounds alternate the sides; medians.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_field.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace velmora::bench;

constexpr int kNodes = 100'000;
constexpr double kResidentGrowthTargetMb = 100;

std::string canvas_state() {
  std::string state = R"({"items":[)";
  state.reserve(static_cast<std::size_t>(kNodes) * 240);
  char node[320];
  for (int i = 0; i < kNodes; ++i) {
    const int length = std::snprintf(
        node, sizeof node,
        R"(%s{"id":"node-%d","type":"image","x":%d,"y":%d,"width":100,"height":100,"zIndex":%d,)"
        R"("item":{"id":"asset-%d","name":"ref-%d.png","path":"/home/u/pics/ref-%d.png","remarks":["#a","#b"]}})",
        i ? "," : "", i, i % 250 * 120, i / 250 * 120, i, i, i, i);
    state.append(node, static_cast<std::size_t>(length));
  }
  return state + R"(],"activeCanvasId":"c1"})";
}

// A /proc/PID/status figure in MB.
double status_mb(pid_t pid, const std::string& field) {
  return static_cast<double>(proc_field_kib("/proc/" + std::to_string(pid) + "/status", field)) / 1024.0;
}

struct ProgramRound {
  double idle_mb, after_mb, peak_growth_mb;
};

ProgramRound program_round(const std::string& state) {
  const RunHome home("memory-given-back");
  Child run({VELMORA_PROGRAM, "--virtual-desktop"}, program_environment(home, std::nullopt), true);
  const PageAddress address = page_address(run);
  call(address.port, address.token, "list_canvases", "{}");
  std::this_thread::sleep_for(1s);
  const double idle = status_mb(run.pid(), "VmRSS");
  const double idle_peak = status_mb(run.pid(), "VmHWM");
  call(address.port, address.token, "save_canvas_state", R"({"state":)" + state + "}");
  const std::string loaded = call(address.port, address.token, "load_canvas_state", "{}");
  if (loaded.size() < state.size() / 2) throw std::runtime_error("load_canvas_state answered too little");
  std::this_thread::sleep_for(2s);
  return {idle, status_mb(run.pid(), "VmRSS"), status_mb(run.pid(), "VmHWM") - idle_peak};
}

// The floor's peak growth over a process that has started (a run on an
// empty state gives that start).
double floor_peak_kb(const fs::path& input, const fs::path& output) {
  std::string command = FLOOR_PROGRAM;
  for (const fs::path* path : {&input, &output}) command.append(" ").append(path->string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start the floor");
  long peak_kb = 0;
  std::size_t answer = 0;
  const int read = std::fscanf(pipe, "%ld %zu", &peak_kb, &answer);
  if (::pclose(pipe) != 0 || read != 2) throw std::runtime_error("the floor failed");
  return static_cast<double>(peak_kb);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(arg.c_str() + 9));
  }
  const TempFolder folder("memory-given-back-floor");
  const std::string state = canvas_state();
  std::ofstream(folder.path() / "state.json", std::ios::binary) << state;
  std::ofstream(folder.path() / "empty.json", std::ios::binary) << R"({"items":[]})";
  std::vector<double> growth, peak, floor_peak;
  for (int round = 0; round < rounds; ++round) {
    auto floor_side = [&] {
      const double started = floor_peak_kb(folder.path() / "empty.json", folder.path() / "out.json");
      floor_peak.push_back((floor_peak_kb(folder.path() / "state.json", folder.path() / "out.json") - started) / 1024);
    };
    auto program_side = [&] {
      const ProgramRound figures = program_round(state);
      growth.push_back(figures.after_mb - figures.idle_mb);
      peak.push_back(figures.peak_growth_mb);
      std::printf("round %d: idle %.1f MB, 2 s after the load %.1f MB, peak +%.1f MB\n", round + 1, figures.idle_mb,
                  figures.after_mb, figures.peak_growth_mb);
    };
    if (round % 2) { floor_side(); program_side(); } else { program_side(); floor_side(); }
  }
  const double left = median(growth);
  std::printf("\nmemory given back after a %d-node canvas saved and loaded (%.1f MB of JSON), median of %d rounds:\n"
              "  resident 2 s after: +%.1f MB over idle (target +%.0f MB)%s\n"
              "  peak: +%.1f MB, against +%.1f MB for a plain reader and writer (%.2fx)\n",
              kNodes, static_cast<double>(state.size()) / 1e6, rounds, left, kResidentGrowthTargetMb,
              left <= kResidentGrowthTargetMb ? "" : "  ABOVE TARGET", median(peak), median(floor_peak),
              median(peak) / median(floor_peak));
  return 0;
}
