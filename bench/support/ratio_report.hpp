#pragma once
// A benchmark main that prints, after the usual table, each program path's
// time over its raw-SQL twin measured in the same run, beside the target the
// ratio is stated in, and each time target beside the time measured. Pairs
// whose benchmarks did not run (a filter left them out) are skipped; a value
// above its target is marked, the run still passes. Run with
// --benchmark_repetitions=N to compare medians.
#include <span>
#include <string_view>

namespace velmora::bench {

struct RatioTarget {
  std::string_view program;  // the benchmark's full name, e.g. "BM_List" or "BM_Patch/100"
  std::string_view raw;      // its raw twin
  double at_most;            // the target ratio
};

// A target stated as a time: the benchmark's wall time per iteration.
struct TimeTarget {
  std::string_view name;
  double at_most_ms;
};

int run_with_ratios(int argc, char** argv, std::span<const RatioTarget> targets,
                    std::span<const TimeTarget> time_targets = {});

}  // namespace velmora::bench
