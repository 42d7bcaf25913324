// The end of a run as a user's session ends it: a fresh start on a display
// (Xvfb on a display number it picks, with openbox), the davore opened and
// the run settled, then SIGTERM; the time until the program has exited and
// until every process of its tree (WebKit's helpers and their sandboxes
// included) has ended. The target is an absolute one, 100 ms at the median
// for the whole tree: a user's session waits for it at every log-out.
// Every run has a home of its own, no session bus and no cloud address.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.hpp"
#include "support/run_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velmora::bench::Child;
using velmora::bench::Environment;

constexpr double kTargetMs = 100;

struct Entry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;
};

std::vector<Entry> process_table() {
  std::vector<Entry> entries;
  DIR* proc = ::opendir("/proc");
  if (!proc) return entries;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    Entry found;
    found.pid = std::atoi(entry->d_name);
    found.state = line[close + 2];
    found.parent = std::atoi(line.c_str() + close + 4);
    entries.push_back(found);
  }
  ::closedir(proc);
  return entries;
}

// `root`'s descendants, at any depth.
std::vector<pid_t> tree_of(pid_t root) {
  const std::vector<Entry> entries = process_table();
  std::vector<pid_t> below{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Entry& entry : entries) {
      if (std::ranges::find(below, entry.pid) == below.end() && std::ranges::find(below, entry.parent) != below.end()) {
        below.push_back(entry.pid);
        grew = true;
      }
    }
  }
  below.erase(below.begin());
  return below;
}

bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Ending {
  double exited_ms = 0;
  double tree_ended_ms = 0;
  std::size_t tree_size = 0;
};

Ending one_run(const std::string& display) {
  const velmora::bench::RunHome home("end-of-run");
  Child run({VELMORA_PROGRAM}, velmora::bench::program_environment(home, display), true);
  const auto address = velmora::bench::page_address(run);
  (void)velmora::bench::call(address.port, address.token, "open_davore", R"({"width":900,"height":640})");
  // Settled: the davore's page loaded, the start's helpers all running.
  std::this_thread::sleep_for(4s);
  const std::vector<pid_t> tree = tree_of(run.pid());
  const auto signalled = Clock::now();
  ::kill(run.pid(), SIGTERM);
  Ending ending;
  ending.tree_size = tree.size();
  int status = 0;
  while (::waitpid(run.pid(), &status, WNOHANG) == 0) {
    if (ms_since(signalled) > 10'000) throw std::runtime_error("the run did not end within 10 s of SIGTERM");
    std::this_thread::sleep_for(200us);
  }
  ending.exited_ms = ms_since(signalled);
  while (std::ranges::any_of(tree, runs)) {
    if (ms_since(signalled) > 10'000) throw std::runtime_error("the run's tree did not end within 10 s");
    std::this_thread::sleep_for(200us);
  }
  ending.tree_ended_ms = ms_since(signalled);
  return ending;
}

double quantile(std::vector<double> values, double q) {
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(arg.c_str() + 9));
  }
  try {
    Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, Environment{}, true);
    std::string number = xvfb.read_line();
    while (!number.empty() && number.back() == '\n') number.pop_back();
    if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
    const std::string display = ":" + number;
    Child openbox({"openbox"}, Environment{{"DISPLAY", display}}, false);
    std::this_thread::sleep_for(1s);
    std::vector<double> exited;
    std::vector<double> tree_ended;
    std::size_t tree_size = 0;
    for (int round = 0; round < rounds; ++round) {
      const Ending ending = one_run(display);
      exited.push_back(ending.exited_ms);
      tree_ended.push_back(ending.tree_ended_ms);
      tree_size = std::max(tree_size, ending.tree_size);
    }
    std::printf("%-44s %9s %9s %9s %9s\n", "SIGTERM on a fresh run on a display", "median", "p90", "max", "target");
    std::printf("%-44s %7.1fms %7.1fms %7.1fms %7.0fms\n", "  the program exited", quantile(exited, 0.5),
                quantile(exited, 0.9), quantile(exited, 1.0), kTargetMs);
    std::printf("%-44s %7.1fms %7.1fms %7.1fms %7.0fms %s\n", "  its whole tree ended", quantile(tree_ended, 0.5),
                quantile(tree_ended, 0.9), quantile(tree_ended, 1.0), kTargetMs,
                quantile(tree_ended, 0.5) <= kTargetMs ? "ok" : "OVER");
    std::printf("  (%d rounds; up to %zu processes below the program)\n", rounds, tree_size);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "end of run bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
