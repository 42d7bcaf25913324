#pragma once
// One application with the media commands on a fresh data folder, the engine
// archives (our stand-in engine in ZIPs) served by a loopback mirror, tiny
// clips made with the real FFmpeg, and the progress events it sends.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "shell/events.hpp"
#include "support/files.hpp"
#include "support/standin_engines.hpp"
#include "support/test_app.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {

// A clip from FFmpeg's test sources: `filter` is the lavfi source and its
// options ("testsrc=size=64x48:rate=30:duration=1"); extra output options after.
void make_clip(const std::filesystem::path& path, const std::string& filter,
               const std::vector<std::string>& extra = {});
// A PNG of the given size.
void make_png(const std::filesystem::path& path, int width, int height);
// What ffprobe says of the first video stream: {"width","height","r_frame_rate","avg_frame_rate","nb_frames"}.
core::Json probe_stream(const std::filesystem::path& path);

class MediaHarness {
 public:
  MediaHarness();
  ~MediaHarness();

  TestApp& app() { return *app_; }
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path engines() const { return dir_.path() / "local" / "engines"; }
  LoopbackHttpServer& mirror() { return mirror_; }
  // Every rife-engine-progress payload so far.
  std::vector<core::Json> progress();
  std::vector<std::string> stages();

 private:
  TempDir dir_;
  LoopbackHttpServer mirror_;
  std::unique_ptr<TestApp> app_;
  std::mutex mutex_;
  std::vector<core::Json> events_;
  shell::Subscription subscription_;
};

}  // namespace velmora::test
