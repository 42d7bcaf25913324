// Speed estimates: measured samples, the fallback formulas and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "media/estimates.hpp"
#include "media/media_fixture.hpp"

namespace velmora::test {
namespace {
namespace fs = std::filesystem;

// Both fallback ranges are 0.62 and 1.38 times a central value: 240 s gives 148.8 to 331.2 for
// RIFE, and 882 s gives 546.84 to 1217.16 for Real-ESRGAN. A change to any factor in the formulas
// shows up here as a shifted centre.
TEST(EstimateFormulas, FallbackAndMeasuredRanges) {
  const auto rife = media::estimate_rife_seconds(60, 1920, 1080, 30, 60, 2, "normal", "standard", "mp4");
  EXPECT_NEAR(rife.first, 148.8, 1e-9);
  EXPECT_NEAR(rife.second, 331.2, 1e-9);
  const auto upscale = media::estimate_realesrgan_seconds(60, 1920, 1080, 2, "upscale");
  EXPECT_NEAR(upscale.first, 546.84, 1e-9);
  EXPECT_NEAR(upscale.second, 1217.16, 1e-9);
  // A measured time gets a tighter range, 0.86 to 1.18 times the value. For 2 s the upper end
  // would be 2.36 but 3.0 is expected, so short times do not scale purely in proportion.
  EXPECT_EQ(media::measured_range(100), std::make_pair(86.0, 118.0));
  const auto small = media::measured_range(2);
  EXPECT_NEAR(small.first, 1.72, 1e-12);
  EXPECT_EQ(small.second, 3.0);
}

TEST(RifeEstimate, MeasuresSixFramesAndCleansUp) {
  MediaHarness h;
  const fs::path clip = h.root() / "clip.mp4";
  make_clip(clip, "testsrc=size=32x24:rate=30:duration=1");
  // One second at 30 fps holds 30 frames, so factor 3 must report 90 frames at 90 fps. With
  // cfrMode "off" the source rate stays as it is.
  const core::Json result = h.app().call_ok(
      "get_rife_frame_interpolation_estimate", {{"inputPath", clip.string()}, {"factor", 3}, {"cfrMode", "off"}, {"progressId", "e"}});
  EXPECT_EQ(result["sampleFrames"], 6);
  EXPECT_EQ(result["fps"], 30.0);
  EXPECT_EQ(result["outputFps"], 90.0);
  EXPECT_EQ(result["frameCount"], 30);
  EXPECT_EQ(result["outputFrameCount"], 90);
  EXPECT_EQ(result["cfrConverted"], false);
  // The figure comes from real timing on the machine running the test, so only a lower bound can
  // be asserted.
  EXPECT_GE(result["estimatedSecondsMin"].get<double>(), 1.0);
  const auto stages = h.stages();
  EXPECT_EQ(stages.back(), "rife-benchmark-ready");
  // is_empty throws on a missing path, so this needs the _estimate folder to remain and only its
  // contents to be gone.
  EXPECT_TRUE(fs::is_empty(h.engines() / "frame-interpolation/_estimate"));
}

TEST(RealesrganEstimate, ImagesCostNothingAndFailedSamplesFallBack) {
  MediaHarness h;
  make_png(h.root() / "a.png", 20, 20);
  const core::Json image = h.app().call_ok("get_realesrgan_enhancement_estimate", {{"inputPath", (h.root() / "a.png").string()}});
  EXPECT_EQ(image["estimatedSecondsMin"], 3.0);
  EXPECT_EQ(image["estimatedSecondsMax"], 5.0);
  EXPECT_EQ(image["durationSec"], 1.0);
  EXPECT_TRUE(h.progress().empty());

  // A clip of one frame cannot give a sample of three: the formula answers.
  const fs::path clip = h.root() / "one.mp4";
  // 0.1 s at 10 fps is exactly one frame.
  make_clip(clip, "testsrc=size=32x24:rate=10:duration=0.1");
  const core::Json video = h.app().call_ok(
      "get_realesrgan_enhancement_estimate",
      {{"inputPath", clip.string()}, {"mediaType", " Video "}, {"resizeMode", "original"}, {"progressId", "v"}});
  // A null sampleFrames tells the caller that the numbers come from the formula and not from a
  // measurement; the ready stage still arrives last.
  EXPECT_EQ(video["sampleFrames"], nullptr);
  EXPECT_EQ(video["outputWidth"], 32);
  EXPECT_EQ(video["estimatedSecondsMin"], 12.0);
  EXPECT_EQ(h.stages().back(), "realesrgan-benchmark-ready");
}

TEST(RealesrganEstimate, CancelKillsTheRunningEngine) {
  MediaHarness h;
  const fs::path clip = h.root() / "clip.mp4";
  make_clip(clip, "testsrc=size=32x24:rate=10:duration=1");
  // The engine is installed up front because the marker file below needs its folder to exist:
  // ofstream creates files but no directories.
  h.app().call_ok("install_realesrgan_engine");
  const fs::path engine = h.engines() / "upscaling/realesrgan-ncnn-vulkan-20220424-ubuntu";
  std::ofstream(engine / "hold") << "";
  // The call blocks until the estimate ends, so it runs on its own thread while this one watches
  // and cancels. The future is declared after the harness and is therefore destroyed first, which
  // waits for the thread before the application goes away.
  auto estimate = std::async(std::launch::async, [&] {
    return h.app().call("get_realesrgan_enhancement_estimate",
                        {{"inputPath", clip.string()}, {"mediaType", "video"}, {"progressId", " est "}});
  });
  // The stand-in announces itself beside its output once it runs (the
  // engine folder is not its to change); then it waits to be cancelled.
  const auto announced = [&] {
    // The tree changes while it is walked. With the error_code overloads a vanished entry ends
    // this look instead of throwing, and the next poll tries again.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(h.engines(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == "running") return true;
    }
    return false;
  };
  // 600 waits of 50 ms allow about 30 seconds for the engine to start.
  for (int i = 0; i < 600 && !announced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(announced());
  // The estimate was started with " est " and is cancelled as "est", so the id has to be trimmed
  // for the two to meet.
  EXPECT_EQ(h.app().call_ok("cancel_realesrgan_enhancement_estimate", {{"progressId", "est"}}), nullptr);
  const auto answer = estimate.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Real-ESRGAN 清晰度增强 已取消");
  const auto stages = h.stages();
  // A cancelled estimate must report neither a finished stage nor a line in the performance log.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "realesrgan-benchmark-ready"), 0);
  EXPECT_FALSE(fs::exists(h.engines() / "upscaling/logs/performance-debug.log"));
  // Unknown ids are no error.
  EXPECT_EQ(h.app().call_ok("cancel_realesrgan_enhancement_estimate", {{"progressId", "nobody"}}), nullptr);
}

}  // namespace
}  // namespace velmora::test
