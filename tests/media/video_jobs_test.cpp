// The video commands end to end with the real FFmpeg and the stand-in engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "media/media_fixture.hpp"

namespace velmora::test {
namespace {
namespace fs = std::filesystem;

// Frames at 0, 3/60, 4/60, 7/60, ... (in 1/60 s): intervals alternate long and short.
void make_variable_clip(const fs::path& path) {
  // setpts places frame N at 2N + N mod 2, so the gaps are 3, 1, 3, 1 sixtieths. They average 2/60
  // s, which keeps the mean rate at about 30 fps while the timing varies. The backslash stops the
  // comma from ending the filter, and passthrough stops FFmpeg from evening the gaps out again.
  make_clip(path, "testsrc=size=64x48:rate=30:duration=1",
            {"-vf", "settb=1/60,setpts=N*2+mod(N\\,2)", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
             "ultrafast"});
}

// Only the name is compared, because the output folder differs with each harness.
std::string file_name(const core::Json& result) { return fs::path(result["outputPath"].get<std::string>()).filename(); }

TEST(CfrNormalisation, OffKeepsTheVideoAndAutoConvertsVariableRate) {
  MediaHarness h;
  const fs::path clip = h.root() / "clip.mp4";
  make_variable_clip(clip);
  // "off" wins even over a clip that does vary: the source path comes back as the output, and the
  // normalised rate equals the source rate.
  const core::Json off = h.app().call_ok("normalize_video_cfr_if_needed", {{"inputPath", clip.string()}, {"mode", "off"}});
  EXPECT_EQ(off["converted"], false);
  EXPECT_EQ(off["reason"], "已选择不处理帧率");
  EXPECT_EQ(off["outputPath"], clip.string());
  EXPECT_EQ(off["normalizedFps"], off["sourceFps"]);

  // With no mode given, "auto" applies. The input comes as a file URL here and as a plain path
  // further down, and both must work.
  const core::Json first = h.app().call_ok("normalize_video_cfr_if_needed",
                                           {{"inputPath", "file://" + clip.string()}, {"progressId", "cfr"}});
  EXPECT_EQ(first["converted"], true);
  EXPECT_EQ(first["isVfr"], true);
  EXPECT_EQ(first["normalizedFps"], 30.0);
  EXPECT_EQ(file_name(first), "clip_cfr.mp4");
  // Nominal and average rate agreeing in the written file is what shows that the result really has
  // a constant rate.
  const core::Json stream = probe_stream(first["outputPath"].get<std::string>());
  EXPECT_EQ(stream["r_frame_rate"], "30/1");
  EXPECT_EQ(stream["avg_frame_rate"], "30/1");
  // The whole list is compared, so an added stage would fail this too.
  EXPECT_EQ(h.stages(), std::vector<std::string>{"normalizing-cfr-video"});
  EXPECT_EQ(h.progress()[0]["label"], "正在标准化为 30fps CFR");

  const core::Json second = h.app().call_ok("normalize_video_cfr_if_needed", {{"inputPath", clip.string()}});
  // The first result is still on disk, so the second conversion takes the next free name.
  EXPECT_EQ(file_name(second), "clip_cfr_2.mp4");

  // A folder exists but is not a video, so it is answered like a missing file.
  EXPECT_EQ(h.app().call_error("normalize_video_cfr_if_needed", {{"inputPath", h.root().string()}}),
            "找不到要检测帧率的视频: " + h.root().string());
}

// The H.264 encoder takes only even frame sides: every job that encodes an
// odd-sized clip gives it one more pixel per odd side.
TEST(OddSizedVideo, EveryEncodeGetsEvenSides) {
  MediaHarness h;
  const fs::path clip = h.root() / "odd.mkv";
  // FFV1 stores odd sides as they are, which lets the 33x25 source exist at all.
  make_clip(clip, "testsrc=size=33x25:rate=10:duration=0.3", {"-c:v", "ffv1"});
  struct Case {
    const char* command;
    core::Json args;
  };
  // Each set of arguments makes its command encode: "24" and "30" force a rate other than the
  // source's 10 fps, and "keep" would otherwise ask for the odd source size.
  const Case cases[] = {
      {"normalize_video_cfr_if_needed", {{"inputPath", clip.string()}, {"mode", "24"}}},
      {"run_rife_frame_interpolation", {{"inputPath", clip.string()}, {"cfrMode", "30"}}},
      {"run_realesrgan_video_enhancement", {{"inputPath", clip.string()}, {"resizeMode", "keep"}}},
  };
  for (const auto& [command, args] : cases) {
    const core::Json result = h.app().call_ok(command, args);
    const core::Json stream = probe_stream(result["outputPath"].get<std::string>());
    EXPECT_EQ(stream["width"], 34) << command;
    EXPECT_EQ(stream["height"], 26) << command;
  }
}

// A conversion the encoder refuses (wider than H.264 allows) leaves nothing
// in the output folder.
TEST(CfrNormalisation, AFailedEncodeLeavesNoFile) {
  MediaHarness h;
  const fs::path clip = h.root() / "wide.mkv";
  // Again FFV1, since the source itself has to be wider than H.264 can hold.
  make_clip(clip, "color=size=16400x2:rate=10:duration=0.2", {"-c:v", "ffv1"});
  const std::string error =
      h.app().call_error("normalize_video_cfr_if_needed", {{"inputPath", clip.string()}, {"mode", "24"}});
  // Only the start is compared; what follows is FFmpeg's own wording.
  EXPECT_TRUE(error.starts_with("FFmpeg 自动 CFR 标准化 执行失败")) << error;
  // The outputs folder must exist, or is_empty would throw, but the partial file must have been
  // removed.
  EXPECT_TRUE(fs::is_empty(h.engines() / "video-cfr/outputs"));
}

TEST(VideoThumb, ShortClipsBrokenFilesAndFolders) {
  MediaHarness h;
  const fs::path clip = h.root() / "-short.mp4";  // a name FFmpeg must not read as an option
  // 0.2 s at 10 fps is two frames, so a thumbnail taken from a fixed later moment would find
  // nothing.
  make_clip(clip, "testsrc=size=640x480:rate=10:duration=0.2");
  const std::string thumb = h.app().call_ok("get_video_thumb", {{"path", clip.string()}}).get<std::string>();
  ASSERT_TRUE(thumb.starts_with("data:image/jpeg;base64,/9j/")) << thumb.substr(0, 40);
  // The URL form must lead to the same file and so to the identical data URL.
  EXPECT_EQ(h.app().call_ok("get_video_thumb", {{"path", "file://" + clip.string()}}), thumb);

  // This file exists but cannot be decoded, so it gets the generation error; the folder below gets
  // "not found".
  std::ofstream(h.root() / "broken.mp4") << "not a video";
  const std::string broken = h.app().call_error("get_video_thumb", {{"path", (h.root() / "broken.mp4").string()}});
  EXPECT_TRUE(broken.starts_with("video thumbnail generation failed: ")) << broken;
  EXPECT_EQ(h.app().call_error("get_video_thumb", {{"path", h.root().string()}}),
            "video file not found: " + h.root().string());
}

TEST(RifeInterpolation, FourTimesAThirtyFrameClip) {
  MediaHarness h;
  const fs::path clip = h.root() / "walk.mp4";
  // Half a second at 30 fps is 15 frames. Four times that is 60 frames at 120 fps, so the clip
  // still lasts half a second.
  make_clip(clip, "testsrc=size=64x48:rate=30:duration=0.5", {"-c:v", "libx264", "-preset", "ultrafast"});
  const core::Json result = h.app().call_ok(
      "run_rife_frame_interpolation",
      {{"inputPath", clip.string()}, {"factor", 4}, {"model", ".."}, {"progressId", "rife"}});
  EXPECT_EQ(result["outputFps"], 120.0);
  EXPECT_EQ(result["fps"], 30.0);
  EXPECT_EQ(result["factor"], 4);
  EXPECT_EQ(result["inputFrames"], 15);
  EXPECT_TRUE(file_name(result).ends_with("_rife_4x_120fps.mp4")) << file_name(result);
  const core::Json stream = probe_stream(result["outputPath"].get<std::string>());
  EXPECT_EQ(stream["r_frame_rate"], "120/1");
  // The frames are counted by decoding, and ffprobe gives the count as text.
  EXPECT_EQ(stream["nb_read_frames"], "60");
  const auto stages = h.stages();
  // The stage in the middle is only searched for, while the ready stage must be the last.
  EXPECT_NE(std::find(stages.begin(), stages.end(), "interpolating-rife-frames"), stages.end());
  EXPECT_EQ(stages.back(), "rife-video-ready");
  // The job folder is gone; the statistics line is written.
  EXPECT_TRUE(fs::is_empty(h.engines() / "frame-interpolation/_work"));
  EXPECT_TRUE(fs::exists(h.engines() / "frame-interpolation/logs/performance-debug.log"));
}

TEST(RealesrganVideo, UpscalesTwiceThroughTheEngine) {
  MediaHarness h;
  const fs::path clip = h.root() / "clip.mov";
  make_clip(clip, "testsrc=size=32x24:rate=10:duration=0.4");
  // Only the input and the audio choice are given, so scale 2, "upscale" and MP4 output are the
  // defaults being pinned; the .mov ending is not carried over.
  const core::Json result =
      h.app().call_ok("run_realesrgan_video_enhancement", {{"inputPath", clip.string()}, {"keepAudio", false}});
  EXPECT_EQ(file_name(result), "clip_realesrgan_2x_upscale.mp4");
  // The reported width is the source's 32, whereas the written file is 64 wide.
  EXPECT_EQ(result["width"], 32);
  EXPECT_EQ(result["preview"], false);
  const core::Json stream = probe_stream(result["outputPath"].get<std::string>());
  EXPECT_EQ(stream["width"], 64);
  EXPECT_EQ(stream["height"], 48);
}

TEST(QuickEnhancement, DoublesTheSizeOnTheCpuEncoder) {
  MediaHarness h;
  const fs::path clip = h.root() / "clip.mov";
  make_clip(clip, "testsrc=size=32x24:rate=10:duration=0.3");
  const core::Json result = h.app().call_ok("run_ffmpeg_quick_video_enhancement",
                                            {{"inputPath", clip.string()}, {"progressId", "q"}});
  EXPECT_EQ(file_name(result), "clip_quick_enhance_2x.mp4");
  EXPECT_EQ(result["encoder"], "libx264");  // no graphics card here: NVENC, if listed, fails over
  // Unlike the Real-ESRGAN video result above, this width is that of the output, and the probe of
  // the file confirms it.
  EXPECT_EQ(result["width"], 64);
  EXPECT_EQ(probe_stream(result["outputPath"].get<std::string>())["width"], 64);
  EXPECT_EQ(h.stages().back(), "quick-enhance-ready");
  // Scale 1 is allowed here and keeps its place in the file name. The WebM container takes no
  // H.264, so the encoder changes with the format.
  const core::Json again = h.app().call_ok("run_ffmpeg_quick_video_enhancement",
                                           {{"inputPath", clip.string()}, {"scale", 1}, {"outputFormat", "webm"}});
  EXPECT_EQ(file_name(again), "clip_quick_enhance_1x.webm");
  EXPECT_EQ(again["encoder"], "libvpx-vp9");
}

}  // namespace
}  // namespace velmora::test
