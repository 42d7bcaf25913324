#pragma once
// Times a look-up over a list of keys and reports the allocations it made per
// look-up as the counter "allocs_per_lookup", failing the run when any answer
// is wrong (found when it should miss, or the other way round).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/allocation_counter.hpp"

namespace velmora::bench {

// `found(key)` answers whether the look-up found the key.
template <class Found>
void measure_lookups(benchmark::State& state, const std::vector<std::string>& keys, bool expect_found, Found found) {
  if (keys.empty()) {
    state.SkipWithError("there are no keys to look up");
    return;
  }
  if (!allocation_counting_active()) {
    state.SkipWithError("the counting allocation functions are not in use");
    return;
  }
  std::size_t lookups = 0;
  std::size_t wrong = 0;
  const std::size_t before = allocation_count();
  for (auto _ : state) {
    for (const std::string& key : keys) {
      const bool hit = found(key);
      benchmark::DoNotOptimize(hit);
      wrong += hit != expect_found;
    }
    lookups += keys.size();
  }
  const std::size_t allocated = allocation_count() - before;
  if (wrong != 0) state.SkipWithError("a look-up gave the wrong answer");
  state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
  state.counters["allocs_per_lookup"] = static_cast<double>(allocated) / static_cast<double>(lookups);
  state.counters["keys"] = static_cast<double>(keys.size());
}

}  // namespace velmora::bench
