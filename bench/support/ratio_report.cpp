#include "support/ratio_report.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::bench {

namespace {

// The console table as usual, plus each run's time per iteration by name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions the median stands for the benchmark: on a
  // busy machine one run can be far off.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      if (!median && medians.contains(name)) continue;
      if (median) medians.insert(name);
      // In seconds, whatever unit the benchmark reports in.
      times[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int run_with_ratios(int argc, char** argv, std::span<const Comparison> comparisons,
                    std::span<const TimeTarget> time_targets) {
  const ComparisonArgs args = take_comparison_args(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  run_comparisons(comparisons, args);
  bool header = false;
  for (const TimeTarget& target : time_targets) {
    const auto measured = reporter.times.find(std::string(target.name));
    if (measured == reporter.times.end()) continue;
    if (!header) std::printf("\n%-44s %10s %10s\n", "time target", "measured", "target");
    header = true;
    const double ms = measured->second * 1e3;
    std::printf("%-44s %8.3fms %8.3fms%s\n", measured->first.c_str(), ms, target.at_most_ms,
                ms <= target.at_most_ms ? "" : "  ABOVE TARGET");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora::bench
