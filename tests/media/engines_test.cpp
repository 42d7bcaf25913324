// Engine status, installation from the mirror or the release host, archive
// reuse and verification, and the progress they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "media/media_fixture.hpp"
#include "platform/system_services.hpp"

namespace velmora::test {
namespace {
namespace fs = std::filesystem;

const std::string kRifeZip = "rife-ncnn-vulkan-20221029-ubuntu-lite.zip";
const std::string kRifeExe = "frame-interpolation/rife-ncnn-vulkan-20221029-ubuntu/rife-ncnn-vulkan";

TEST(EngineStatus, FreshFolderHasEveryFieldButNoEngine) {
  MediaHarness h;
  // The published archive's pins apply when the mirror is not ours.
  h.app().handle().services().set_environment([](std::string_view) { return std::optional<std::string>(); });
  const core::Json status = h.app().call_ok("get_rife_engine_status");
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["version"], "20221029");
  EXPECT_EQ(status["zipSize"], 123750542u);
  EXPECT_EQ(status["zipSha256"].get<std::string>().size(), 64u);
  EXPECT_TRUE(status["assetUrl"].get<std::string>().ends_with("/client-assets/" + kRifeZip));
  EXPECT_TRUE(status["exePath"].get<std::string>().ends_with("rife-ncnn-vulkan"));
  const core::Json upscaler = h.app().call_ok("get_realesrgan_engine_status");
  EXPECT_EQ(upscaler["version"], "20220424");
  EXPECT_EQ(upscaler["zipSize"], 45474481u);
  EXPECT_FALSE(fs::exists(h.engines()));
}

TEST(EngineInstall, DownloadsVerifiesAndUnpacksOnce) {
  MediaHarness h;
  const core::Json status = h.app().call_ok("install_rife_engine");
  EXPECT_EQ(status["installed"], true);
  EXPECT_TRUE(fs::is_regular_file(h.engines() / kRifeExe));
  EXPECT_TRUE(fs::is_directory(h.engines() / "frame-interpolation/rife-ncnn-vulkan-20221029-ubuntu/rife-v4.6"));
  EXPECT_FALSE(fs::exists(h.engines() / "frame-interpolation/_downloads" / kRifeZip));
  EXPECT_FALSE(fs::exists(h.engines() / "frame-interpolation/_downloads/download.tmp"));
  EXPECT_TRUE(h.progress().empty());  // the install command passes no progress id
  EXPECT_EQ(h.mirror().request_count(), 1u);
  h.app().call_ok("install_rife_engine");
  EXPECT_EQ(h.mirror().request_count(), 1u);

  // Real-ESRGAN's archive has no top folder: it unpacks into the engine folder.
  EXPECT_EQ(h.app().call_ok("install_realesrgan_engine")["installed"], true);
  EXPECT_TRUE(fs::is_regular_file(h.engines() / "upscaling/realesrgan-ncnn-vulkan-20220424-ubuntu/realesrgan-ncnn-vulkan"));
}

TEST(EngineInstall, ReusesAVerifiedArchiveAndReplacesAWrongOne) {
  MediaHarness h;
  const fs::path downloads = h.engines() / "frame-interpolation/_downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / kRifeZip, std::ios::binary) << engine_zip("rife");
  // A broken earlier install: the folder without its program is removed first.
  fs::create_directories(h.engines() / "frame-interpolation/rife-ncnn-vulkan-20221029-ubuntu");
  std::ofstream(h.engines() / "frame-interpolation/rife-ncnn-vulkan-20221029-ubuntu/stale.txt") << "old";
  EXPECT_EQ(h.app().call_ok("install_rife_engine")["installed"], true);
  EXPECT_EQ(h.mirror().request_count(), 0u);
  EXPECT_FALSE(fs::exists(h.engines() / "frame-interpolation/rife-ncnn-vulkan-20221029-ubuntu/stale.txt"));

  fs::create_directories(h.engines() / "upscaling/_downloads");
  std::ofstream(h.engines() / "upscaling/_downloads/realesrgan-ncnn-vulkan-20220424-ubuntu.zip") << "damaged";
  EXPECT_EQ(h.app().call_ok("install_realesrgan_engine")["installed"], true);
  EXPECT_EQ(h.mirror().request_count(), 1u);
}

TEST(EngineDownload, FallsBackToTheReleaseHostAndListsEveryAttempt) {
  MediaHarness h;
  const std::string zip = engine_zip("rife");
  h.mirror().route("GET", "/client-assets/" + kRifeZip, ScriptedResponse{404, {}, "missing"});
  h.mirror().route("GET", "/gh/releases/download/engine-rife-20221029/" + kRifeZip, ScriptedResponse{200, {}, zip});
  EXPECT_EQ(h.app().call_ok("ensure_video_cfr_tools", {{"progressId", "p"}}), nullptr);
  const core::Json interpolated =
      h.app().call("install_rife_engine").value;  // no id: silent
  EXPECT_EQ(interpolated["installed"], true);
  ASSERT_EQ(h.mirror().request_count(), 2u);
  EXPECT_EQ(h.mirror().requests()[1].path, "/gh/releases/download/engine-rife-20221029/" + kRifeZip);

  // Both hosts failing: one line per attempt, in order.
  h.mirror().route("GET", "/client-assets/realesrgan-ncnn-vulkan-20220424-ubuntu.zip",
                   ScriptedResponse{200, {}, "short"});
  const std::string error = h.app().call_error("install_realesrgan_engine");
  EXPECT_EQ(error,
            "Real-ESRGAN 引擎 下载失败，已尝试主源和备用源：\n"
            "- COS 主源 / 直连: 文件大小不符：期望 " +
                std::to_string(engine_zip("realesrgan").size()) +
                "，服务器返回 5\n"
                "- GitHub 备用源 / 直连: HTTP 404 Not Found");
}

TEST(EngineDownload, ReportsConnectingDownloadingExtractingAndReady) {
  MediaHarness h;
  make_clip(h.root() / "clip.mp4", "testsrc=size=32x24:rate=10:duration=0.5");
  // A job installs the engine under its own progress id.
  h.app().call("get_rife_frame_interpolation_estimate",
               {{"inputPath", (h.root() / "clip.mp4").string()}, {"progressId", "job-1"}});
  const auto stages = h.stages();
  ASSERT_GE(stages.size(), 4u);
  EXPECT_EQ(stages[0], "connecting-rife");
  EXPECT_EQ(stages[1], "downloading-rife");
  const auto extracting = std::find(stages.begin(), stages.end(), "extracting-rife");
  ASSERT_NE(extracting, stages.end());
  EXPECT_EQ(*(extracting + 1), "rife-ready");
  for (const auto& event : h.progress()) {
    EXPECT_EQ(event["progressId"], "job-1");
    EXPECT_LE(event["progress"].get<double>(), 1.0);
  }
  const auto downloaded = h.progress()[std::distance(stages.begin(), extracting) - 1];
  EXPECT_EQ(downloaded["loaded"], downloaded["total"]);
}

}  // namespace
}  // namespace velmora::test
