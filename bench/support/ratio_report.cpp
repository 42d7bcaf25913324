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

int run_with_ratios(int argc, char** argv, std::span<const RatioTarget> targets,
                    std::span<const TimeTarget> time_targets) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-44s %-44s %8s %8s\n", "program", "raw SQL", "ratio", "target");
  for (const RatioTarget& target : targets) {
    const auto program = reporter.times.find(std::string(target.program));
    const auto raw = reporter.times.find(std::string(target.raw));
    if (program == reporter.times.end() || raw == reporter.times.end() || raw->second <= 0) continue;
    const double ratio = program->second / raw->second;
    std::printf("%-44s %-44s %7.2fx %7.2fx%s\n", program->first.c_str(), raw->first.c_str(), ratio, target.at_most,
                ratio <= target.at_most ? "" : "  ABOVE TARGET");
  }
  for (const TimeTarget& target : time_targets) {
    const auto measured = reporter.times.find(std::string(target.name));
    if (measured == reporter.times.end()) continue;
    const double ms = measured->second * 1e3;
    std::printf("%-44s %-44s %6.3fms %6.3fms%s\n", measured->first.c_str(), "(time per call)", ms, target.at_most_ms,
                ms <= target.at_most_ms ? "" : "  ABOVE TARGET");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora::bench
