/*
 * Builds test media with the FFmpeg command line and runs an application whose engine downloads
 * are redirected to a local server. The constructor registers the archives as routes, starts the
 * application, then points its environment lookup at the server and subscribes to events. Commands
 * later add progress payloads to a list guarded by a mutex, which the tests read as copies.
 */
#include "media/media_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "media/commands.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {
namespace fs = std::filesystem;


// The extra arguments follow the input and precede the path, so FFmpeg takes them as output
// options.
void make_clip(const fs::path& path, const std::string& filter, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path.string());
  const auto run = run_process(argv);
  // A fatal assertion in a helper leaves only the helper; the calling test carries on.
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

void make_png(const fs::path& path, int width, int height) {
  // The source yields a second of frames, of which one is kept. "-update 1" allows a plain file
  // name where image2 expects a numbered pattern.
  make_clip(path, "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":duration=1",
            {"-frames:v", "1", "-update", "1", "-c:v", "png", "-f", "image2"});
}

core::Json probe_stream(const fs::path& path) {
  // "-count_frames" decodes the stream to fill nb_read_frames, which ffprobe prints as a string.
  const auto run = run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                "stream=width,height,r_frame_rate,avg_frame_rate,nb_read_frames", "-of", "json",
                                path.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Parsing without exceptions turns bad output into an empty object.
  const auto parsed = core::Json::parse(run.out, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("streams") || parsed["streams"].empty()) return core::Json::object();
  return parsed["streams"][0];
}

MediaHarness::MediaHarness() {
  const std::string rife = engine_zip("rife");
  const std::string realesrgan = engine_zip("realesrgan");
  mirror_.route("GET", "/client-assets/rife-ncnn-vulkan-20221029-ubuntu-lite.zip", ScriptedResponse{200, {}, rife});
  mirror_.route("GET", "/client-assets/realesrgan-ncnn-vulkan-20220424-ubuntu.zip",
                ScriptedResponse{200, {}, realesrgan});
  const std::string pins = engine_pins();

  shell::AppOptions options = small_options();
  options.app_data_dir = dir_.path() / "data";
  options.local_data_dir = dir_.path() / "local";
  app_ = std::make_unique<TestApp>(registry_of({&media::bind_media_commands}), options);
  const std::string mirror = mirror_.origin();
  // The lookup outlives this constructor, so it holds its strings by value. Other names go to the
  // real environment.
  app_->handle().services().set_environment([mirror, pins](std::string_view name) -> std::optional<std::string> {
    if (name == "VELMORA_ENGINE_MIRROR_BASE") return mirror;
    if (name == "VELMORA_ENGINE_RELEASE_BASE") return mirror + "/gh";
    if (name == "VELMORA_ENGINE_ARCHIVE_PINS") return pins;
    return platform::process_environment()(name);
  });
  subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    if (event.event != "rife-engine-progress") return;
    // Events can arrive from a command running on another thread, as in the cancellation test.
    std::lock_guard lock(mutex_);
    events_.push_back(event.payload);
  });
}

MediaHarness::~MediaHarness() = default;

std::vector<core::Json> MediaHarness::progress() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> MediaHarness::stages() {
  std::vector<std::string> out;
  // The lock is taken inside progress(); holding it here too would deadlock.
  for (const auto& event : progress()) out.push_back(event["stage"].get<std::string>());
  return out;
}

}  // namespace velmora::test
