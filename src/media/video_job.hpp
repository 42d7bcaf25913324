#pragma once
// What the interpolation and enhancement video jobs prepare alike before
// their pipeline: the engine installed, the FFmpeg tools, the source, the
// output folder and a job folder with its two frame folders, removed with
// everything in it once the pipeline ends, whatever its outcome.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"

namespace velmora::media {

struct VideoJobTexts {
  std::string_view engine;           // "RIFE", "Real-ESRGAN": in the folder errors
  std::string_view source_missing;   // "找不到要补帧的视频: "
  std::string_view second_frames;    // "output_frames", "enhanced_frames"
  std::string_view second_error;     // "创建输出帧目录失败: "
};

struct VideoJob {
  EngineInstallStatus status;
  FfmpegToolPaths tools;
  std::filesystem::path exe;
  std::filesystem::path engine_folder;
  std::filesystem::path source;
  std::filesystem::path root;           // the engine kind's folder (logs, "_work", "outputs")
  std::filesystem::path output_folder;
  std::filesystem::path job;            // removed when the job ends
  std::filesystem::path input_frames;
  std::filesystem::path second_frames;
};

core::Result<VideoJob> prepare_video_job(const shell::AppHandle& app, EngineKind kind, const ProgressId& id,
                                         const std::string& input_path, const VideoJobTexts& texts);

// Prepares the job and runs `pipeline(job)` on it, then removes the job
// folder; a failed preparation answers its error without running it.
template <class Pipeline>
auto run_video_job(const shell::AppHandle& app, EngineKind kind, const ProgressId& id, const std::string& input_path,
                   const VideoJobTexts& texts, Pipeline&& pipeline)
    -> decltype(std::forward<Pipeline>(pipeline)(std::declval<const VideoJob&>())) {
  auto prepared = prepare_video_job(app, kind, id, input_path, texts);
  VELMORA_TRY(prepared);
  RemovedFolder cleanup{prepared->job};
  return std::forward<Pipeline>(pipeline)(*prepared);
}

}  // namespace velmora::media
