/*
 * Gathers everything a video pipeline needs into one VideoJob, stopping at the first step that
 * fails. Engine and FFmpeg tools are obtained first, then the executable and the source are
 * checked, and only after that are work, output and frame folders created. A missing source
 * therefore leaves no job folder behind. run_video_job takes over removal of the job folder once
 * this has succeeded.
 */
#include "media/video_job.hpp"

#include "media/engine_folders.hpp"
#include "platform/os_error.hpp"
#include "storage/file_names.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

core::Result<VideoJob> prepare_video_job(const shell::AppHandle& app, EngineKind kind, const ProgressId& id,
                                         const std::string& input_path, const VideoJobTexts& texts) {
  // Chooses between the paired engine functions below; every kind other than rife takes the
  // Real-ESRGAN side.
  const bool rife = kind == EngineKind::rife;
  const std::string engine(texts.engine);
  VideoJob job;
  auto status = rife ? download_rife_engine(app, id) : download_realesrgan_engine(app, id);
  VELMORA_TRY(status);
  job.status = std::move(*status);
  auto tools = ensure_ffmpeg_tools(app, id);
  VELMORA_TRY(tools);
  job.tools = std::move(*tools);
  auto exe = rife ? rife_exe_path(app) : realesrgan_exe_path(app);
  VELMORA_TRY(exe);
  auto engine_folder = rife ? rife_engine_folder(app) : realesrgan_engine_folder(app);
  VELMORA_TRY(engine_folder);
  // Checked even though the install step reported success, so a missing executable is reported
  // here and not in the middle of a pipeline.
  if (!is_plain_file(*exe)) return core::fail(engine + " 引擎不可用，请重新安装引擎");
  job.exe = std::move(*exe);
  job.engine_folder = std::move(*engine_folder);
  job.source = local_input_path(input_path);
  if (!is_plain_file(job.source)) return core::fail(std::string(texts.source_missing) + storage::display_path_string(job.source));
  auto root = rife ? frame_interpolation_engine_dir(app) : upscaling_engine_dir(app);
  VELMORA_TRY(root);
  job.root = std::move(*root);
  auto output_folder = media_output_folder(app, job.root);
  VELMORA_TRY(output_folder);
  job.output_folder = std::move(*output_folder);
  std::error_code ec;
  // An existing folder is no error to create_directories, so jobs can share "_work", each under a
  // folder name of its own.
  fs::create_directories(job.root / "_work", ec);
  if (ec) return core::fail("创建 " + engine + " 工作目录失败: " + platform::os_error_text(ec));
  fs::create_directories(job.output_folder, ec);
  if (ec) return core::fail("创建 " + engine + " 输出目录失败: " + platform::os_error_text(ec));
  job.job = job.root / "_work" / job_folder_name(app);
  job.input_frames = job.job / "input_frames";
  job.second_frames = job.job / texts.second_frames;
  fs::create_directories(job.input_frames, ec);
  if (ec) return core::fail("创建输入帧目录失败: " + platform::os_error_text(ec));
  fs::create_directories(job.second_frames, ec);
  if (ec) return core::fail(std::string(texts.second_error) + platform::os_error_text(ec));
  return job;
}

}  // namespace velmora::media
