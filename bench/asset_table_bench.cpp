// Look-ups in the embedded front-end asset table must cost one hash and one
// key comparison and allocate nothing. The global allocation functions are
// replaced by counting ones, and each benchmark reports the allocations per
// look-up as the counter "allocs_per_lookup" (expected: 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "context/embedded_frontend_assets.hpp"

namespace {
std::atomic<std::size_t> allocations{0};

void* counted_allocation(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto alignment = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_aligned_allocation(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_aligned_allocation(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
  // A zero means something only if the counting functions are the ones in use.
  const std::size_t probe = allocations.load();
  benchmark::DoNotOptimize(std::make_unique<std::string>(64, 'x'));
  if (allocations.load() == probe) {
    state.SkipWithError("the counting allocation functions are not in use");
    return;
  }
  const auto& table = embedded_frontend_assets();
  std::size_t lookups = 0;
  std::size_t wrong = 0;
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    for (const std::string& key : keys) {
      const auto* entry = table.find(key);
      benchmark::DoNotOptimize(entry);
      wrong += (entry != nullptr) != expect_found;
    }
    lookups += keys.size();
  }
  const std::size_t allocated = allocations.load() - before;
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
