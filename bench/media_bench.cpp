// get_video_thumb's path (private temporary folder, FFmpeg from PATH, the
// still read back and encoded as a data URL) against the bare FFmpeg command
// writing the same still: the wrapping may cost at most a fifth more.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/alternation.hpp"
#include "support/program_tree.hpp"
#include "core/clock.hpp"
#include "media/video_thumb.hpp"

#include <spawn.h>
#include <sys/wait.h>

namespace {
namespace fs = std::filesystem;

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The floor runs FFmpeg as a user would, with nothing of ours around it.
bool run_bare(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& one : argv) pointers.push_back(one.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, pointers.front(), nullptr, nullptr, pointers.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Clip {
  fs::path folder;
  fs::path video;
  Clip() {
    std::string pattern = (fs::temp_directory_path() / "velmora-media-bench-XXXXXX").string();
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    folder = pattern;
    video = folder / "clip-1080p.mp4";
    const bool made = run_bare(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=3",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()});
    must(made, "making the 1080p clip");
  }
  ~Clip() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  const bench::ComparisonArgs args = bench::take_comparison_args(argc, argv);
  static Clip clip;
  const bench::Comparison comparisons[] = {
      {"video_thumb_1080p", "bare ffmpeg still", [] {
         const fs::path still = clip.folder / "bare.jpg";
         return bench::Sides{
             [] {
               auto thumb = media::make_video_thumb(bench::program_tree(), clip.video, core::system_clock());
               must(thumb && thumb->size() > 100, "thumbnail");
             },
             [still] {
               const bool ran = run_bare(
                   {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-ss", "00:00:01.000", "-i",
                                       clip.video.string(), "-frames:v", "1", "-vf", "scale=360:-2", "-q:v", "6",
                                       still.string()});
               must(ran, "bare ffmpeg");
             }};
       },
       1.2},
  };
  bench::run_comparisons(comparisons, args);
  return 0;
}
