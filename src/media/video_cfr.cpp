/*
 * Takes a video through two FFprobe runs, a choice of target rate and, when needed, one FFmpeg
 * conversion. The JSON command at the end resolves tools, input and output path, then hands them
 * to normalize_video_cfr as a CfrJob. That function measures the timing first, lets
 * needs_cfr_normalization pick a target from mode and measurement, and returns the input itself
 * when nothing has to change. Mode strings must pass through normalize_cfr_mode beforehand,
 * because the later comparisons are exact.
 */
#include "media/video_cfr.hpp"

#include <cmath>

#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

core::Result<VideoInfo> probe_video_info(platform::ProcessTree& tree, const fs::path& ffprobe, const fs::path& video) {
  auto output = run_hidden_process(tree,
      ToolCommand{ffprobe,
                  {"-v", "error", "-select_streams", "v:0", "-show_entries",
                   "stream=width,height,avg_frame_rate,duration,nb_frames:format=duration", "-of", "json",
                   tool_input_path(video).string()},
                  {}},
      "FFprobe 视频信息");
  VELMORA_TRY(output);
  return parse_video_info(*output);
}

core::Result<FrameRateCheck> detect_frame_rate_stability(platform::ProcessTree& tree, const fs::path& ffprobe,
                                                         const fs::path& video) {
  // The general probe runs first because its facts fill in what the timing output lacks, such as
  // an average rate. Its failure ends the check.
  auto info = probe_video_info(tree, ffprobe, video);
  VELMORA_TRY(info);
  // The read interval "%+#240" stops FFprobe after 240 packets, so a long video costs no more to
  // judge than a short one. Only these packets feed the interval test.
  auto output = run_hidden_process(tree,
      ToolCommand{ffprobe,
                  {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#240", "-show_entries",
                   "stream=avg_frame_rate,r_frame_rate,duration,nb_frames:format=duration:packet=duration_time", "-of",
                   "json", tool_input_path(video).string()},
                  {}},
      "FFprobe 帧率检测");
  VELMORA_TRY(output);
  return parse_frame_rate_check(*output, *info);
}

// Matching ignores case and surrounding space, so " 24FPS " gives "24". Absent or unknown text,
// "60" for instance, falls back to "auto" instead of failing.
std::string normalize_cfr_mode(const std::optional<std::string>& text) {
  if (!text) return "auto";
  const std::string mode = core::ascii_lower(core::trim_unicode(*text));
  if (mode == "24" || mode == "24fps") return "24";
  if (mode == "30" || mode == "30fps") return "30";
  if (mode == "ai" || mode == "auto-ai") return "auto-ai";
  if (mode == "off" || mode == "none" || mode == "skip") return "off";
  return "auto";
}

// Returns the rate to convert to, or nothing when the video should stay as it is. "24" and "30"
// give their target whatever the check says; the caller then compares it with the measured rate.
std::optional<double> needs_cfr_normalization(std::string_view mode, const FrameRateCheck& check) {
  if (mode == "24") return 24.0;
  if (mode == "30") return 30.0;
  if (mode == "off") return std::nullopt;
  if (mode == "auto-ai") {
    if (check.is_vfr) return check.recommended_fps.value_or(24.0);
    const double average = check.average_fps.value_or(24.0);
    // A steady video within 0.08 of a common rate is left alone: 29.97 is 0.03 from 30 and stays,
    // while 27 matches none and becomes 24. An unknown average counts as 24 and so also stays.
    for (const double standard : {24.0, 25.0, 30.0, 50.0, 60.0}) {
      if (std::abs(average - standard) <= 0.08) return std::nullopt;
    }
    return 24.0;
  }
  // This is "auto": parse_frame_rate_check sets a recommendation only for a variable rate, so a
  // steady video gets no target here.
  return check.recommended_fps;
}

double cfr_tolerance(std::string_view mode) { return mode.starts_with("auto") ? 0.05 : 0.005; }

// JSON has no NaN or infinity, so both are written as null, like an absent value.
core::Json number_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? core::Json(*value) : core::Json(nullptr);
}

core::Json cfr_result_json(const CfrNormalizationResult& result) {
  core::Json out = core::Json::object();
  out["outputPath"] = result.output_path;
  out["converted"] = result.converted;
  out["isVfr"] = result.is_vfr;
  out["sourceFps"] = number_or_null(result.source_fps);
  out["normalizedFps"] = number_or_null(result.normalized_fps);
  out["reason"] = result.reason;
  return out;
}

core::Result<CfrNormalizationResult> normalize_video_cfr(const shell::AppHandle& app, const CfrJob& job) {
  auto check = detect_frame_rate_stability(app.process_tree(), job.ffprobe, job.input);
  VELMORA_TRY(check);
  const auto target = needs_cfr_normalization(job.mode, *check);
  CfrNormalizationResult result;
  result.is_vfr = check->is_vfr;
  result.source_fps = check->average_fps;
  // Skipping needs either no target, or a steady video whose known average is close enough to it.
  // With mode "30" the tolerance is 0.005, so 29.97 is still converted. An unknown average also
  // leads to conversion, since nothing shows that the rate already fits.
  if (!target || (!check->is_vfr && check->average_fps &&
                  std::abs(*check->average_fps - *target) <= cfr_tolerance(job.mode))) {
    result.output_path = storage::display_path_string(job.input);
    result.output = job.input;
    result.normalized_fps = check->average_fps;
    // "off" is tested first so that its reason wins even for a variable rate. After that, a
    // present target means the rate already matched, and no target means the check's own verdict
    // explains the skip.
    result.reason = job.mode == "off" ? "已选择不处理帧率"
                    : target          ? "视频已经是目标恒定帧率，无需转换"
                                      : check->reason;
    return result;
  }
  std::error_code ec;
  fs::create_directories(job.output.parent_path(), ec);
  if (ec) return core::fail("创建 CFR 输出目录失败: " + platform::os_error_text(ec));
  emit_rife_engine_progress(app, job.progress_id, "normalizing-cfr-video",
                            "正在标准化为 " + fixed(*target, 0) + "fps CFR", 0, 0);
  // The guard has to exist before FFmpeg starts and is told to keep the file only after the checks
  // below, so each failing return in between leaves it unkept.
  UnfinishedOutput written{job.output};
  // The question mark in "0:a?" makes audio optional, so a silent video does not fail. The
  // output's folder is listed as writable because FFmpeg creates its file there; the probes above
  // list none.
  auto run = run_hidden_process(app.process_tree(),
      ToolCommand{job.ffmpeg,
                  {"-y", "-hide_banner", "-loglevel", "error", "-i", tool_input_path(job.input).string(), "-map",
                   "0:v:0", "-map", "0:a?", "-vf", "fps=fps=" + fixed(*target, 3) + "," + std::string(kEvenFrameFilter),
                   "-fps_mode", "cfr", "-c:v",
                   "libx264", "-preset", "medium", "-crf", "16", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                   "-movflags", "+faststart", "-shortest", tool_input_path(job.output).string()},
                  {},
                  {job.output.parent_path()}},
      "FFmpeg 自动 CFR 标准化");
  VELMORA_TRY(run);
  // A zero exit code alone is not accepted as success; the output must also be there as a file.
  if (!is_plain_file(job.output)) return core::fail("CFR 标准化完成，但没有生成输出视频");
  written.keep();
  result.converted = true;
  result.output = job.output;
  result.output_path = storage::display_path_string(job.output);
  result.normalized_fps = target;
  // A steady video converted under "auto-ai" gets its own reason, because the check's text would
  // say that conversion can be skipped.
  if (job.mode == "auto-ai" && !check->is_vfr) {
    result.reason = "AI 生成视频帧率非标准，优先标准化为 24fps CFR";
    result.is_vfr = false;
  } else {
    result.reason = check->reason;
  }
  return result;
}

core::Result<core::Json> normalize_video_cfr_if_needed(const shell::AppHandle& app, const std::string& input_path,
                                                       const std::optional<std::string>& mode_text,
                                                       const std::optional<std::string>& progress_id) {
  const std::string mode = normalize_cfr_mode(mode_text);
  auto tools = ensure_ffmpeg_tools(app, progress_id);
  VELMORA_TRY(tools);
  const fs::path input = local_input_path(input_path);
  std::error_code ec;
  // The error code overload keeps an unreadable path from throwing; it ends in the same message as
  // a missing file.
  if (!fs::is_regular_file(input, ec)) {
    return core::fail("找不到要检测帧率的视频: " + storage::display_path_string(input));
  }
  auto engines = engines_dir(app);
  VELMORA_TRY(engines);
  auto folder = media_output_folder(app, *engines / kVideoCfrFolder);
  VELMORA_TRY(folder);
  fs::create_directories(*folder, ec);
  if (ec) return core::fail("创建 CFR 输出目录失败: " + platform::os_error_text(ec));
  auto output = unique_output_path(*folder / (output_stem(input, "video") + "_cfr.mp4"));
  VELMORA_TRY(output);
  auto result = normalize_video_cfr(app, CfrJob{tools->ffmpeg, tools->ffprobe, input, mode, *output, progress_id});
  VELMORA_TRY(result);
  return cfr_result_json(*result);
}

}  // namespace velmora::media
