/*
 * Times a program against its floor in alternating rounds and prints the ratio with its spread.
 * run_comparisons picks the comparisons whose names match the filter, alternate measures each one,
 * and print_ratio writes its line. A comparison either supplies plain calls, which are timed here
 * in batches, or sides that return their own figures; both ways end in sample_of, which reduces
 * the rounds to medians and quartiles. The argument readers take their own options out of argv so
 * that a later parser does not meet them.
 */
#include "support/alternation.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

namespace velmora::bench {

namespace {

using Clock = std::chrono::steady_clock;

double time_calls(const std::function<void()>& call, long calls) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

double quantile(std::vector<double> values, double q) {
  // Sorting works on the by-value copy, so the caller's rounds keep their order.
  std::ranges::sort(values);
  // With 15 values and q = 0.25 this is 3.5, so the result lies halfway between the sorted values
  // at 3 and 4.
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  // At q = 1 the position is already the last index, and the clamp keeps the upper neighbour
  // inside the vector.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

namespace {

RatioSample sample_of(const std::vector<double>& program_values, const std::vector<double>& floor_values,
                      const std::vector<double>& ratios, long calls) {
  RatioSample sample;
  sample.rounds = static_cast<int>(ratios.size());
  sample.calls_per_round = calls;
  sample.program_seconds = quantile(program_values, 0.5);
  sample.floor_seconds = quantile(floor_values, 0.5);
  // This is the median of the per-round ratios, which can differ from program_seconds /
  // floor_seconds, the ratio of two separate medians.
  sample.median = quantile(ratios, 0.5);
  sample.low = quantile(ratios, 0.25);
  sample.high = quantile(ratios, 0.75);
  return sample;
}

RatioSample alternate_figures(const Comparison& comparison, const AlternationOptions& options) {
  std::vector<double> ratios, program_figures, floor_figures;
  for (int round = 0; round < options.rounds; ++round) {
    // Declared inside the loop, so one round's sides are destroyed before the next round prepares
    // its own.
    const Figures figures = comparison.prepare_figures();
    double program = 0, floor = 0;
    if (round % 2 == 0) {
      program = figures.program(options.round_seconds);
      floor = figures.floor(options.round_seconds);
    } else {
      floor = figures.floor(options.round_seconds);
      program = figures.program(options.round_seconds);
    }
    program_figures.push_back(program);
    floor_figures.push_back(floor);
    // The lower bound avoids a division by zero when the floor's figure is 0.
    ratios.push_back(program / std::max(floor, 1e-12));
  }
  // Calls per round is reported as 0 because the sides decide for themselves how much to run.
  return sample_of(program_figures, floor_figures, ratios, 0);
}

}  // namespace

RatioSample alternate(const Comparison& comparison, const AlternationOptions& options) {
  if (comparison.prepare_figures) return alternate_figures(comparison, options);
  // One warm-up call each, then batches long enough for the clock: the
  // slower side decides the size, both run the same number of calls.
  Sides sides = comparison.prepare();
  const double program_once = time_calls(sides.program, 1);
  const double floor_once = time_calls(sides.floor, 1);
  // 1e-9 stands in when both calls were too short for the clock to see, keeping the division below
  // finite.
  const double slowest = std::max({program_once, floor_once, 1e-9});
  // If the slower side took 2 ms, a round of 0.05 s gets 25 calls; a call longer than the round
  // still gets one.
  const long calls = std::max(1L, static_cast<long>(options.round_seconds / slowest));

  std::vector<double> ratios, program_times, floor_times;
  for (int round = 0; round < options.rounds; ++round) {
    if (comparison.new_sides_each_round && round > 0) {
      sides = {};  // the old threads end before the new ones start
      sides = comparison.prepare();
      // Fresh sides get an untimed call each, so first-call costs stay out of the batch. The batch
      // size from the first sides is kept, which keeps rounds comparable.
      time_calls(sides.program, 1);
      time_calls(sides.floor, 1);
    }
    double program = 0, floor = 0;
    if (round % 2 == 0) {
      program = time_calls(sides.program, calls);
      floor = time_calls(sides.floor, calls);
    } else {
      floor = time_calls(sides.floor, calls);
      program = time_calls(sides.program, calls);
    }
    program_times.push_back(program / static_cast<double>(calls));
    floor_times.push_back(floor / static_cast<double>(calls));
    // Both batches hold the same number of calls, so the ratio of their totals is also the ratio
    // per call.
    ratios.push_back(program / std::max(floor, 1e-12));
  }
  return sample_of(program_times, floor_times, ratios, calls);
}

void print_ratio_header() {
  std::printf("\n%-34s %-30s %11s %11s %7s %15s %7s\n", "alternated comparison", "floor", "program", "floor",
              "ratio", "quartiles", "target");
}

void print_ratio(std::string_view name, std::string_view floor_label, const RatioSample& sample, double at_most) {
  const auto format_time = [](double seconds) {
    // Two buffers used in turn let both times stay valid until the printf below; a third call
    // would overwrite the first result.
    static thread_local char text[2][32];
    static thread_local int next = 0;
    char* out = text[next++ % 2];
    // 0.0015 s prints as "1.500 ms" and 0.0005 s as "500.00 us".
    if (seconds >= 1e-3) std::snprintf(out, 32, "%.3f ms", seconds * 1e3);
    else std::snprintf(out, 32, "%.2f us", seconds * 1e6);
    return out;
  };
  const char* program = format_time(sample.program_seconds);
  const char* floor = format_time(sample.floor_seconds);
  char target[16] = "      -";
  if (at_most > 0) std::snprintf(target, sizeof target, "%6.2fx", at_most);
  // The names are string_views, which need not end in a null, so their lengths are passed as the
  // precision.
  std::printf("%-34.*s %-30.*s %11s %11s %6.2fx  [%5.2f - %5.2f] %s%s\n", static_cast<int>(name.size()), name.data(),
              static_cast<int>(floor_label.size()), floor_label.data(), program, floor, sample.median, sample.low,
              sample.high, target, at_most <= 0 || sample.median <= at_most ? "" : "  ABOVE TARGET");
  std::fflush(stdout);
}

bool ComparisonArgs::selected(std::string_view name) const {
  if (filter.empty() || filter == "all" || filter == ".") return true;
  // A search, not a full match: "send" also selects "resend_small". A malformed pattern makes
  // std::regex throw.
  return std::regex_search(std::string(name), std::regex(filter));
}

std::optional<std::string> take_program_arg(int& argc, char** argv) {
  std::optional<std::string> program;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--program=")) {
      program = std::string(arg.substr(std::string_view("--program=").size()));
    } else {
      // Kept arguments slide down over the removed ones, and argc then shrinks to match. If the
      // option is repeated, the last one wins.
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return program;
}

ComparisonArgs take_comparison_args(int& argc, char** argv) {
  ComparisonArgs args;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rounds=")) {
      // atoi gives 0 for text that is not a number, so the lower bound turns that into one round;
      // quantile needs at least one value.
      args.options.rounds = std::max(1, std::atoi(argv[i] + std::strlen("--rounds=")));
      continue;
    }
    if (arg.starts_with("--round-seconds=")) {
      args.options.round_seconds = std::max(1e-4, std::atof(argv[i] + std::strlen("--round-seconds=")));
      continue;
    }
    // There is no continue here: the filter is copied and the argument stays in argv.
    if (arg.starts_with("--benchmark_filter=")) args.filter = std::string(arg.substr(std::strlen("--benchmark_filter=")));
    argv[kept++] = argv[i];
  }
  argc = kept;
  return args;
}

void run_comparisons(std::span<const Comparison> comparisons, const ComparisonArgs& args) {
  bool header = false;
  for (const Comparison& comparison : comparisons) {
    if (!args.selected(comparison.name)) continue;
    // The header waits for the first selected comparison, so a filter that matches nothing prints
    // nothing.
    if (!header) print_ratio_header();
    header = true;
    print_ratio(comparison.name, comparison.floor_label, alternate(comparison, args.options), comparison.at_most);
  }
}

}  // namespace velmora::bench
