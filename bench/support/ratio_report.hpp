#pragma once
// A benchmark main: the Google Benchmark table of the registered benchmarks,
// then each comparison of a program path with its floor measured in
// alternation (support/alternation.hpp) with its median ratio, spread and
// target, then each time target beside the time measured. A value above its
// target is marked; the run still passes. --benchmark_filter chooses the
// comparisons by name as well; --rounds=N sets how many rounds they run.
#include <span>
#include <string_view>

#include "support/alternation.hpp"

namespace velmora::bench {

// A target stated as a time: the benchmark's wall time per iteration.
struct TimeTarget {
  std::string_view name;
  double at_most_ms;
};

int run_with_ratios(int argc, char** argv, std::span<const Comparison> comparisons,
                    std::span<const TimeTarget> time_targets = {});

}  // namespace velmora::bench
