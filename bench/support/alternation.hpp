#pragma once
// Two sides of a comparison (the program's path and its floor) measured in
// alternation: round after round each side runs a batch of calls, the side
// that goes first changing every round, so that a drift of the machine's load,
// its caches or its clock weighs on both alike. Each round gives one ratio
// program/floor; the median of those ratios is the figure, and the quartiles
// of them its spread.
//
// Where a side's cost depends on which processors its threads happen to run
// on (calls handed between threads), one placement holds for a whole run and
// alternation cannot even it out: such a comparison prepares new sides, with
// new threads, every round, so that its median is taken over many placements
// of both sides instead of one.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

struct Sides {
  std::function<void()> program;  // one call of the program's path
  std::function<void()> floor;    // one call of the floor doing the same work
};

// Two sides that each measure themselves for a round of about `seconds` and
// give one figure where less is better (a latency percentile, the seconds
// per call under a load), for what a time per call does not show.
struct Figures {
  std::function<double(double seconds)> program;
  std::function<double(double seconds)> floor;
};

struct Comparison {
  std::string_view name;
  std::string_view floor_label;       // what the floor is, for the report
  std::function<Sides()> prepare;     // called only when the comparison runs
  double at_most;                     // the target ratio; 0 for none (a yardstick)
  bool new_sides_each_round = false;  // prepare() again before every round
  // Instead of `prepare`: sides giving their own figures, prepared anew
  // every round.
  std::function<Figures()> prepare_figures = {};
};

struct AlternationOptions {
  int rounds = 15;
  double round_seconds = 0.05;  // each side's batch is sized to take about this long
};

struct RatioSample {
  double program_seconds = 0;  // median time of one program call (or median figure)
  double floor_seconds = 0;    // median time of one floor call (or median figure)
  double median = 0;           // median of the rounds' ratios
  double low = 0;              // first quartile of the ratios
  double high = 0;             // third quartile
  int rounds = 0;
  long calls_per_round = 0;
};

RatioSample alternate(const Comparison& comparison, const AlternationOptions& options = {});

// The value at fraction q (0.5: the median) of `values`, linear between
// neighbours; `values` must not be empty.
double quantile(std::vector<double> values, double q);

// The figure as one line: "name  program  floor  ratio [low-high]  target".
void print_ratio_header();
void print_ratio(std::string_view name, std::string_view floor_label, const RatioSample& sample, double at_most);

// Options read from the command line and removed from it: --rounds=N and
// --round-seconds=S; --benchmark_filter=REGEX (left for Google Benchmark too)
// chooses comparisons by name.
struct ComparisonArgs {
  AlternationOptions options;
  std::string filter;
  bool selected(std::string_view name) const;
};
ComparisonArgs take_comparison_args(int& argc, char** argv);

// --program=PATH, the built program to measure instead of the build tree's,
// read from the command line and removed from it; nothing without one.
std::optional<std::string> take_program_arg(int& argc, char** argv);

// Runs every selected comparison and prints its line.
void run_comparisons(std::span<const Comparison> comparisons, const ComparisonArgs& args);

}  // namespace velmora::bench
