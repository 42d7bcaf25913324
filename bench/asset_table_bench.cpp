// Look-ups in the embedded front-end asset table must cost one hash and one
// key comparison and allocate nothing. The global allocation functions are
// replaced by counting ones, and each benchmark reports the allocations per
// look-up as the counter "allocs_per_lookup" (expected: 0).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/embedded_frontend_assets.hpp"
#include "support/allocation_counter.hpp"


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
  if (keys.empty()) {
    state.SkipWithError("the embedded asset table is empty");
    return;
  }
  if (!velmora::bench::allocation_counting_active()) {
    state.SkipWithError("the counting allocation functions are not in use");
    return;
  }
  const auto& table = embedded_frontend_assets();
  std::size_t lookups = 0;
  std::size_t wrong = 0;
  const std::size_t before = velmora::bench::allocation_count();
  for (auto _ : state) {
    for (const std::string& key : keys) {
      const auto* entry = table.find(key);
      benchmark::DoNotOptimize(entry);
      wrong += (entry != nullptr) != expect_found;
    }
    lookups += keys.size();
  }
  const std::size_t allocated = velmora::bench::allocation_count() - before;
  if (wrong != 0) state.SkipWithError("a look-up gave the wrong answer");
  state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
  state.counters["allocs_per_lookup"] = static_cast<double>(allocated) / static_cast<double>(lookups);
  state.counters["keys"] = static_cast<double>(keys.size());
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
