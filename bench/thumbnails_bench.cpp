// Thumbnails of large photographs as the program makes them: callers on
// eight threads (as the command pool would run them) each hand
// make_thumbnail_jpeg to the lowered workers, 1,000 thumbnails of 3000x2000
// JPEGs in all. Prints the resident memory before (idle) and after, against
// the target of staying within 100 MB of idle; then the time of one
// thumbnail alternated with the earlier way of making it (the whole picture
// decoded into a buffer of our own, then reduced), which it must not exceed.
//
// Then 500 thumbnails (bucket 512) of 500 different photographs, made as
// ensure_image_thumbnail_file makes them into a fresh cache, one call after
// another and from eight callers at once, alternated with libvips' own
// `vipsthumbnail` making the same 500 (longest side 512, JPEG quality 75)
// in one run: wall time, target at most 1.15x.
//
// Then the burst: 500 thumbnails (bucket 512) of 500 different 3000x2000
// photographs from eight callers at once, against eight vipsthumbnail
// processes started together, each making every eighth of them: the same
// 500 with the cores shared as eight callers share them. Wall time, target
// at most 1.15x; each side's peak memory is printed at the end, the
// program's VmHWM over its resident size before the burst (target +100 MB)
// beside the eight processes' peaks summed.
//
// The batch alone, for timing as whole processes:
//   bench_thumbnails --make-photos=DIR            500 photographs into DIR
//   bench_thumbnails --thumbnails-of=DIR [--callers=N]   their thumbnails
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "files/thumbnail_files.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/thumbnails.hpp"
#include "platform/allocator_arenas.hpp"
#include "platform/captured_run.hpp"
#include "platform/thread_priority.hpp"
#include "support/peak_resident.hpp"
#include "support/ratio_report.hpp"
#include "support/temp_folder.hpp"
#include "support/program_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr int kFiles = 16;
constexpr int kThumbnails = 1000;
constexpr int kCallers = 8;
constexpr double kResidentGrowthTargetMb = 100;

template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A photograph's stand-in, different for every `seed`: smooth gradients
// with some texture, as a JPEG of quality 88.
fs::path write_photo(const fs::path& dir, int seed, std::uint32_t width, std::uint32_t height) {
  imaging::Picture rgb{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < rgb.height; ++y)
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const std::size_t at = (std::size_t{y} * rgb.width + x) * 3;
      rgb.pixels[at] = static_cast<std::uint8_t>(x / 12 + seed * 7);
      rgb.pixels[at + 1] = static_cast<std::uint8_t>(y / 8 + ((x * 31 + y * 17 + seed) % 23));
      rgb.pixels[at + 2] = static_cast<std::uint8_t>((x + y) / 20 + seed * 13);
    }
  const auto jpeg = must(imaging::encode_jpeg(rgb, 88));
  char name[32];
  std::snprintf(name, sizeof name, "photo-%04d.jpg", seed);
  const fs::path file = dir / name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return file;
}

// Photographs stand-ins, 3000x2000.
struct Photos {
  fs::path dir;
  std::vector<fs::path> files;
  Photos() {
    std::string pattern = (fs::temp_directory_path() / "velmora-thumbnail-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    for (int f = 0; f < kFiles; ++f) files.push_back(write_photo(dir, f, 3000, 2000));
  }
  ~Photos() {
    std::error_code error;
    fs::remove_all(dir, error);
  }
};

Photos& photos() {
  static Photos made;
  return made;
}

void measure_resident_memory() {
  Photos& source = photos();
  bench::clear_peak_resident();
  const double idle = resident_mb();
  const double idle_peak = bench::peak_resident_mib();
  std::atomic<int> next = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> callers;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int i; (i = next++) < kThumbnails;) {
        platform::run_at_lowered_priority([&] {
          if (!imaging::make_thumbnail_jpeg(source.files[static_cast<std::size_t>(i % kFiles)],
                                            bench::program_tree().kept(), 512))
            failed = true;
        });
      }
    });
  for (auto& caller : callers) caller.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) throw std::runtime_error("a thumbnail failed");
  const double after = resident_mb();
  const double peak = bench::peak_resident_mib() - idle_peak;
  std::printf("\nresident memory: idle %.1f MB, after %d thumbnails of 3000x2000 JPEGs %.1f MB: +%.1f MB "
              "(target +%.0f MB)%s; peak while making them +%.1f MB (target +%.0f MB)%s; %.2f ms a thumbnail over "
              "%d callers\n",
              idle, kThumbnails, after, after - idle, kResidentGrowthTargetMb,
              after - idle <= kResidentGrowthTargetMb ? "" : "  ABOVE TARGET", peak, kResidentGrowthTargetMb,
              peak <= kResidentGrowthTargetMb ? "" : "  ABOVE TARGET", seconds * 1e3 / kThumbnails, kCallers);
  std::fflush(stdout);
}

// The earlier way: the whole picture as RGBA in our own buffer first.
std::vector<std::uint8_t> thumbnail_the_earlier_way(const fs::path& file) {
  const auto decoded = must(imaging::decode_image_file(file, bench::program_tree().kept()));
  const imaging::ImageSize size = imaging::thumbnail_size(decoded.width, decoded.height, 512);
  const auto resized = must(imaging::resize_picture(decoded, std::min(size.width, decoded.width),
                                                    std::min(size.height, decoded.height),
                                                    imaging::ResizeFilter::Triangle));
  return must(imaging::encode_jpeg(imaging::flatten_onto_checkerboard(resized), imaging::kThumbnailJpegQuality));
}

// How far two JPEGs' pixels lie apart on average (0-255), or -1 when their
// sizes differ.
double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const auto first = must(imaging::decode_image(a));
  const auto second = must(imaging::decode_image(b));
  if (first.width != second.width || first.height != second.height) return -1;
  double total = 0;
  for (std::size_t i = 0; i < first.pixels.size(); ++i) total += std::abs(int{first.pixels[i]} - int{second.pixels[i]});
  return total / static_cast<double>(first.pixels.size());
}

bench::Sides thumbnail_sides() {
  // Both ways must make the same picture before their times mean anything:
  // the program's decoder shrinks the JPEG by 2 as it decodes it (to
  // 1500x1000, nearly three times the thumbnail), so the pixels may move by
  // a level or so, never more.
  for (const fs::path& file : photos().files) {
    const double difference =
        mean_difference(must(imaging::make_thumbnail_jpeg(file, bench::program_tree().kept(), 512)).bytes,
                        thumbnail_the_earlier_way(file));
    if (difference < 0 || difference > 1.5)
      throw std::runtime_error("the thumbnails differ from the earlier way's: " + std::to_string(difference));
  }
  auto next = std::make_shared<int>(0);
  return {[next] {
            benchmark::DoNotOptimize(must(
                imaging::make_thumbnail_jpeg(photos().files[(*next)++ % kFiles], bench::program_tree().kept(), 512)));
          },
          [next] { benchmark::DoNotOptimize(thumbnail_the_earlier_way(photos().files[(*next)++ % kFiles])); }};
}

// The batch: 500 photographs of a size people keep (12 megapixels and
// less), each different, so every thumbnail is made anew.
constexpr int kBatch = 500;
constexpr std::uint32_t kBatchWidth = 2000;
constexpr std::uint32_t kBatchHeight = 1500;
constexpr int kBatchCallers = 8;

void make_batch_photos(const fs::path& dir, std::uint32_t width = kBatchWidth, std::uint32_t height = kBatchHeight) {
  fs::create_directories(dir);
  std::atomic<int> next = 0;
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([&] {
      for (int i; (i = next++) < kBatch;) write_photo(dir, i, width, height);
    });
  for (auto& maker : makers) maker.join();
}

std::vector<fs::path> photos_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  std::ranges::sort(files);
  if (files.empty()) throw std::runtime_error("no photographs in " + dir.string());
  return files;
}

// The thumbnails of `files` into a fresh web image cache, as the command
// ensure_image_thumbnail_file makes each one (at lowered priority, on the
// blocking pool), from `callers` threads.
void program_thumbnails(const std::vector<fs::path>& files, int callers) {
  const bench::TempFolder cache("thumbnail-cache");
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) {
        platform::run_at_lowered_priority([&] {
          const auto made = files::ensure_image_thumbnail_file(cache.path(), files[i].string(), 512,
                                                               bench::program_tree().kept(), core::os_random());
          if (!made || made->cache_hit) failed = true;
        });
      }
    });
  for (auto& thread : threads) thread.join();
  if (failed) throw std::runtime_error("a thumbnail failed");
}

// libvips' own thumbnailer over the same files: longest side 512, JPEG
// quality 75 without metadata, into a fresh folder.
void vipsthumbnail(const std::vector<fs::path>& files) {
  const bench::TempFolder out("vipsthumbnail");
  std::vector<std::string> arguments = {"-s", "512", "-o", (out.path() / "%s.jpg[Q=75,strip]").string()};
  for (const fs::path& file : files) arguments.push_back(file.string());
  const auto run = platform::run_captured(velmora::bench::program_tree(), {.kind = platform::ChildKind::handed_to_user,
                                           .program = "/usr/bin/vipsthumbnail",
                                           .arguments = std::move(arguments),
                                           .environment = {},
                                           .input = std::nullopt,
                                           .read_output = false});
  if (!run) throw std::runtime_error("vipsthumbnail could not be started (package libvips-tools): " + run.error());
  if (!run->status.success()) throw std::runtime_error("vipsthumbnail failed: " + run->errors);
}

struct BatchPhotos {
  bench::TempFolder folder{"thumbnail-batch"};
  std::vector<fs::path> files;
  BatchPhotos() {
    make_batch_photos(folder.path());
    files = photos_in(folder.path());
  }
};

bench::Sides batch_sides(int callers) {
  static BatchPhotos batch;
  return {[callers] { program_thumbnails(batch.files, callers); }, [] { vipsthumbnail(batch.files); }};
}

// The burst's photographs: 6 megapixels, the size two of which the decode
// budget was first made of.
constexpr std::uint32_t kBurstWidth = 3000;
constexpr std::uint32_t kBurstHeight = 2000;

struct BurstPhotos {
  bench::TempFolder folder{"thumbnail-burst"};
  std::vector<fs::path> files;
  BurstPhotos() {
    make_batch_photos(folder.path(), kBurstWidth, kBurstHeight);
    files = photos_in(folder.path());
  }
};

// Each round's peak memory of either side, in MiB, for the line at the end.
struct BurstPeaks {
  std::vector<double> program;
  std::vector<double> floor;
};

BurstPeaks& burst_peaks() {
  static BurstPeaks peaks;
  return peaks;
}

// `processes` vipsthumbnail processes started together, the p-th making
// files p, p + processes, ...: longest side 512, JPEG quality 75 without
// metadata. Started with posix_spawn and waited for with wait4, so that the
// floor runs no code of the program; returns their peak resident sizes
// summed, in MiB.
double vipsthumbnail_processes(const std::vector<fs::path>& files, int processes) {
  const bench::TempFolder out("vipsthumbnail-burst");
  const std::string output = (out.path() / "%s.jpg[Q=75,strip]").string();
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    std::vector<std::string> arguments = {"vipsthumbnail", "-s", "512", "-o", output};
    for (std::size_t i = static_cast<std::size_t>(p); i < files.size(); i += static_cast<std::size_t>(processes))
      arguments.push_back(files[i].string());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = ::posix_spawn(&pid, "/usr/bin/vipsthumbnail", nullptr, nullptr, argv.data(), environ); rc != 0)
      throw std::runtime_error("vipsthumbnail could not be started (package libvips-tools): " + std::string(std::strerror(rc)));
    children.push_back(pid);
  }
  double peak_kib = 0;
  bool failed = false;
  for (const pid_t pid : children) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
      if (errno != EINTR) throw std::runtime_error("wait4 failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    peak_kib += static_cast<double>(usage.ru_maxrss);
  }
  if (failed) throw std::runtime_error("a vipsthumbnail process failed");
  return peak_kib / 1024.0;
}

bench::Sides burst_sides() {
  static BurstPhotos burst;
  return {[] {
            bench::clear_peak_resident();
            const double before = bench::peak_resident_mib();
            program_thumbnails(burst.files, kBatchCallers);
            burst_peaks().program.push_back(bench::peak_resident_mib() - before);
          },
          [] { burst_peaks().floor.push_back(vipsthumbnail_processes(burst.files, kBatchCallers)); }};
}

void print_burst_peaks() {
  const BurstPeaks& peaks = burst_peaks();
  if (peaks.program.empty() || peaks.floor.empty()) return;
  const double program = bench::quantile(peaks.program, 0.5);
  const double highest = *std::ranges::max_element(peaks.program);
  std::printf("\npeak memory, 500 thumbnails from 8 callers: +%.1f MB median, +%.1f MB highest (target +%.0f MB)%s; "
              "eight vipsthumbnail processes %.1f MB summed (median)\n",
              program, highest, kResidentGrowthTargetMb, highest <= kResidentGrowthTargetMb ? "" : "  ABOVE TARGET",
              bench::quantile(peaks.floor, 0.5));
}

const bench::Comparison kComparisons[] = {
    {"thumbnail of a 3000x2000 JPEG", "whole picture decoded first", thumbnail_sides, 1.05},
    {"500 thumbnails, one at a time", "vipsthumbnail, same 500", [] { return batch_sides(1); }, 1.15},
    {"500 thumbnails, 8 callers", "vipsthumbnail, same 500", [] { return batch_sides(kBatchCallers); }, 1.15},
    {"500 thumbnails from 8 callers", "eight vipsthumbnail processes", burst_sides, 1.15},
};

// The value of `--name=VALUE` among the arguments, if given.
std::optional<std::string> option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
      return std::string(arg.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  platform::limit_allocator_arenas();  // as the program does at start-up
  if (const auto dir = option(argc, argv, "--make-photos")) {
    make_batch_photos(*dir);
    return 0;
  }
  if (const auto dir = option(argc, argv, "--thumbnails-of")) {
    const auto callers = option(argc, argv, "--callers");
    program_thumbnails(photos_in(*dir), callers ? std::max(1, std::stoi(*callers)) : 1);
    return 0;
  }
  photos();
  measure_resident_memory();
  // A batch takes seconds (a round is one batch a side): fewer rounds than
  // the default, unless the command line says otherwise.
  char rounds[] = "--rounds=7";
  std::vector<char*> args = {argv[0], rounds};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  const int status = velmora::bench::run_with_ratios(count, args.data(), kComparisons);
  print_burst_peaks();
  return status;
}
