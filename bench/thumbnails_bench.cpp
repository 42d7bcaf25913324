// Thumbnails of large photographs as the program makes them: callers on
// eight threads (as the command pool would run them) each hand
// make_thumbnail_jpeg to the lowered workers, 1,000 thumbnails of 3000x2000
// JPEGs in all. Prints the resident memory before (idle) and after, against
// the target of staying within 100 MB of idle; then the time of one
// thumbnail alternated with the earlier way of making it (the whole picture
// decoded into a buffer of our own, then reduced), which it must not exceed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/thumbnails.hpp"
#include "platform/allocator_arenas.hpp"
#include "platform/thread_priority.hpp"
#include "support/ratio_report.hpp"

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

// Photographs stand-ins: smooth gradients with some texture, 3000x2000.
struct Photos {
  fs::path dir;
  std::vector<fs::path> files;
  Photos() {
    std::string pattern = (fs::temp_directory_path() / "velmora-thumbnail-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    for (int f = 0; f < kFiles; ++f) {
      imaging::Picture rgb{3000, 2000, 3, std::vector<std::uint8_t>(std::size_t{3000} * 2000 * 3)};
      for (std::uint32_t y = 0; y < rgb.height; ++y)
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
          const std::size_t at = (std::size_t{y} * rgb.width + x) * 3;
          rgb.pixels[at] = static_cast<std::uint8_t>(x / 12 + f * 7);
          rgb.pixels[at + 1] = static_cast<std::uint8_t>(y / 8 + ((x * 31 + y * 17) % 23));
          rgb.pixels[at + 2] = static_cast<std::uint8_t>((x + y) / 20 + f * 13);
        }
      const auto jpeg = must(imaging::encode_jpeg(rgb, 88));
      files.push_back(dir / ("photo-" + std::to_string(f) + ".jpg"));
      std::ofstream(files.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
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
  const double idle = resident_mb();
  std::atomic<int> next = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> callers;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int i; (i = next++) < kThumbnails;) {
        platform::run_at_lowered_priority([&] {
          if (!imaging::make_thumbnail_jpeg(source.files[static_cast<std::size_t>(i % kFiles)], 512)) failed = true;
        });
      }
    });
  for (auto& caller : callers) caller.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) throw std::runtime_error("a thumbnail failed");
  const double after = resident_mb();
  std::printf("\nresident memory: idle %.1f MB, after %d thumbnails of 3000x2000 JPEGs %.1f MB: +%.1f MB "
              "(target +%.0f MB)%s; %.2f ms a thumbnail over %d callers\n",
              idle, kThumbnails, after, after - idle, kResidentGrowthTargetMb,
              after - idle <= kResidentGrowthTargetMb ? "" : "  ABOVE TARGET", seconds * 1e3 / kThumbnails, kCallers);
  std::fflush(stdout);
}

// The earlier way: the whole picture as RGBA in our own buffer first.
std::vector<std::uint8_t> thumbnail_the_earlier_way(const fs::path& file) {
  const auto decoded = must(imaging::decode_image_file(file));
  const imaging::ImageSize size = imaging::thumbnail_size(decoded.width, decoded.height, 512);
  const auto resized = must(imaging::resize_picture(decoded, std::min(size.width, decoded.width),
                                                    std::min(size.height, decoded.height),
                                                    imaging::ResizeFilter::Triangle));
  return must(imaging::encode_jpeg(imaging::flatten_onto_checkerboard(resized), imaging::kThumbnailJpegQuality));
}

bench::Sides thumbnail_sides() {
  // Both ways must make the same bytes before their times mean anything.
  for (const fs::path& file : photos().files)
    if (must(imaging::make_thumbnail_jpeg(file, 512)).bytes != thumbnail_the_earlier_way(file))
      throw std::runtime_error("the thumbnails differ from the earlier way's");
  auto next = std::make_shared<int>(0);
  return {[next] {
            benchmark::DoNotOptimize(must(imaging::make_thumbnail_jpeg(photos().files[(*next)++ % kFiles], 512)));
          },
          [next] { benchmark::DoNotOptimize(thumbnail_the_earlier_way(photos().files[(*next)++ % kFiles])); }};
}

const bench::Comparison kComparisons[] = {
    {"thumbnail of a 3000x2000 JPEG", "whole picture decoded first", thumbnail_sides, 1.05},
};

}  // namespace

int main(int argc, char** argv) {
  platform::limit_allocator_arenas();  // as the program does at start-up
  photos();
  measure_resident_memory();
  return velmora::bench::run_with_ratios(argc, argv, kComparisons);
}
