// Look-ups in the embedded front-end asset table must cost one hash and one
// key comparison and allocate nothing. The global allocation functions are
// replaced by counting ones, and each benchmark reports the allocations per
// look-up as the counter "allocs_per_lookup" (expected: 0).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/embedded_frontend_assets.hpp"
#include "support/lookup_benchmark.hpp"


namespace {

using velmora::context::embedded_frontend_assets;

// Keys as a request would bring them: separate strings, not the table's own views.
std::vector<std::string> present_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : embedded_frontend_assets()) keys.emplace_back(entry.key);
  return keys;
}

// Same lengths and prefixes as real keys, but never in the table.
std::vector<std::string> missing_keys() {
  std::vector<std::string> keys = present_keys();
  for (std::string& key : keys) key.back() = key.back() == '#' ? '%' : '#';
  keys.emplace_back("/");
  keys.emplace_back("/assets/route/that/is/not/a/file");
  return keys;
}

void run_lookups(benchmark::State& state, const std::vector<std::string>& keys, bool expect_found) {
  const auto& table = embedded_frontend_assets();
  velmora::bench::measure_lookups(state, keys, expect_found,
                                  [&table](const std::string& key) { return table.find(key) != nullptr; });
}

void BM_FindEveryKey(benchmark::State& state) {
  static const std::vector<std::string> keys = present_keys();
  run_lookups(state, keys, true);
}
BENCHMARK(BM_FindEveryKey);

void BM_FindMisses(benchmark::State& state) {
  static const std::vector<std::string> keys = missing_keys();
  run_lookups(state, keys, false);
}
BENCHMARK(BM_FindMisses);

}  // namespace

BENCHMARK_MAIN();
