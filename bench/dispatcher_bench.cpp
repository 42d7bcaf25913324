// Finding a command by its name must compare only the few names of the same
// length and allocate nothing. Each benchmark reports allocations per look-up
// as the counter "allocs_per_lookup" (expected: 0).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "support/lookup_benchmark.hpp"

namespace {

using velmora::commands::command_infos;
using velmora::commands::find_command;

// Names as a call brings them: separate strings, not the table's own views.
std::vector<std::string> every_name() {
  std::vector<std::string> names;
  for (const auto& command : command_infos()) names.emplace_back(command.name);
  return names;
}

// The same lengths with the last byte changed, and lengths no command has.
std::vector<std::string> near_misses() {
  std::vector<std::string> names = every_name();
  for (auto& name : names) name.back() = name.back() == 'x' ? 'y' : 'x';
  names.emplace_back(8, 'a');
  names.emplace_back(40, 'a');
  names.emplace_back(64, 'a');
  return names;
}

void run_lookups(benchmark::State& state, const std::vector<std::string>& names, bool expect_found) {
  velmora::bench::measure_lookups(state, names, expect_found,
                                  [](const std::string& name) { return find_command(name).has_value(); });
}

void BM_FindEveryCommand(benchmark::State& state) {
  static const std::vector<std::string> names = every_name();
  run_lookups(state, names, true);
}
BENCHMARK(BM_FindEveryCommand);

void BM_FindNearMisses(benchmark::State& state) {
  static const std::vector<std::string> names = near_misses();
  run_lookups(state, names, false);
}
BENCHMARK(BM_FindNearMisses);

}  // namespace

BENCHMARK_MAIN();
