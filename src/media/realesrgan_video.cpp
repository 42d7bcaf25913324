/*
 * Makes an enhanced copy of a video, or of its first seconds, in three tool runs: FFmpeg decodes
 * to numbered PNG frames, the engine enlarges the whole folder, and FFmpeg encodes the enlarged
 * frames at the wanted size. The small functions before the job reduce loose request text and
 * numbers to the few values it handles. The stages meet only through the job's two frame folders,
 * so each folder is checked for images before the next stage reads it. A failed step ends the job
 * before the performance line is logged and the result JSON is built.
 */
#include "media/realesrgan_video.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "media/progress.hpp"
#include "media/video_job.hpp"
#include "media/rife_interpolation.hpp"
#include "media/video_cfr.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"
#include "storage/logs.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {
// An absent value is written as JSON null, so its key is still present in the result.
core::Json optional_json(const std::optional<std::uint32_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}
}  // namespace

// Text is trimmed and lower-cased before the match, so " Anime-Video " gives "anime"; missing or
// unknown text falls to "general" and is never an error.
std::string enhancement_model_or_general(const std::optional<std::string>& text) {
  const std::string kind = text ? core::ascii_lower(core::trim_unicode(*text)) : std::string();
  return kind == "anime" || kind == "anime-video" || kind == "illustration" ? "anime" : "general";
}

std::string enhancement_mode_or_upscale(const std::optional<std::string>& text) {
  const std::string mode = text ? core::ascii_lower(core::trim_unicode(*text)) : std::string();
  return mode == "keep" || mode == "original" || mode == "same-size" ? "keep" : "upscale";
}

void add_realesrgan_run_fields(storage::LogFields& fields, std::uint32_t scale, bool preview) {
  fields.insert(fields.end(), {{"process_mode", "single-directory-batch"},
                               {"engine_processes", "1"},
                               {"scale", std::to_string(scale)},
                               {"tile_size", "auto"},
                               {"native_4x_then_downsample", scale == 2 ? "true" : "false"},
                               {"run_scope", preview ? "preview" : "full"}});
}

std::string realesrgan_model(const std::string& kind) {
  return kind == "anime" ? "realesr-animevideov3" : "realesrgan-x4plus";
}

// A request of 3 or 8 also gives 2. With only 2 and 4 possible, the division 4 / scale in
// realesrgan_scale_filter is exact and its divisor is never zero.
std::uint32_t enhancement_scale(std::optional<std::uint32_t> scale) { return scale == 4u ? 4 : 2; }

// No value, zero, a negative, NaN or infinity means no preview, so the whole video is processed. A
// usable 1 becomes 3 and 12 becomes 5.
std::optional<double> preview_seconds(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return std::clamp(*value, 3.0, 5.0);
}

std::optional<std::string> realesrgan_scale_filter(const std::string& resize_mode, std::uint32_t scale,
                                                   std::optional<std::uint32_t> width,
                                                   std::optional<std::uint32_t> height) {
  // "keep" wins over the scale: the frames return to the source size even when 4 was asked for.
  if (resize_mode == "keep") {
    // Needs both sides from the probe; otherwise the size is worked out from the 4x frame. A
    // source width of 1921 arrives as 7684, and ceil(7684 / 8) * 2 gives 1922, the even side that
    // yuv420p encoding needs.
    if (width && height) {
      return "scale=" + std::to_string(even_side(*width)) + ":" + std::to_string(even_side(*height)) +
             ":flags=lanczos";
    }
    // The engine's 4x frames back at the source size, each side made even.
    return "scale=ceil(iw/8)*2:ceil(ih/8)*2:flags=lanczos";
  }
  if (scale == 4) return std::nullopt;
  // For scale 2 the divisor is 2: a 1921 wide source is 7684 after the engine and 3842 after the
  // filter. Half of a 4x side is twice the source side, so it is even without rounding.
  const std::string divisor = std::to_string(4 / scale);
  return "scale=iw/" + divisor + ":ih/" + divisor + ":flags=lanczos";
}

core::Json enhancement_result_json(const EnhancementResult& result) {
  core::Json out = core::Json::object();
  out["outputPath"] = result.output_path;
  out["engineDir"] = result.engine_dir;
  out["scale"] = result.scale;
  out["mode"] = result.mode;
  out["resizeMode"] = result.resize_mode;
  out["outputFormat"] = result.output_format;
  out["fps"] = number_or_null(result.fps);
  out["width"] = optional_json(result.width);
  out["height"] = optional_json(result.height);
  out["preview"] = result.preview;
  out["processedDurationSec"] = number_or_null(result.processed_duration);
  return out;
}

namespace {

// The enhancement itself, in the prepared job's folders.
core::Result<core::Json> enhance_video(const shell::AppHandle& app, const RealesrganVideoRequest& request,
                                       const VideoJob& job) {
  const std::uint32_t scale = enhancement_scale(request.scale);
  const std::string kind = enhancement_model_or_general(request.mode);
  const std::string resize_mode = enhancement_mode_or_upscale(request.resize_mode);
  const bool keep_audio = request.keep_audio.value_or(true);
  const std::string format = video_output_format_or_mp4(request.output_format);
  const auto preview = preview_seconds(request.preview_seconds);
  const ProgressId& id = request.progress_id;
  const fs::path& enhanced_frames = job.second_frames;

  const core::Stopwatch started;
  auto info = probe_video_info(app.process_tree(), job.tools.ffprobe, job.source);
  VELMORA_TRY(info);
  // Falls back to 30 when the probe has no rate and never goes below 1; the preview's frame count
  // and the encode both use this value.
  const double fps = info->fps ? std::max(*info->fps, 1.0) : 30.0;
  std::optional<double> preview_length = preview;
  // A clip shorter than the preview lowers the length below the usual 3 seconds: a 2 second clip
  // gives 2.
  if (preview_length && info->duration_seconds) preview_length = std::min(*preview_length, *info->duration_seconds);
  const std::uint64_t source_frames = estimated_frame_count(*info);
  std::uint64_t to_process = source_frames;
  if (preview_length) {
    // Rounded up so a started frame counts: 3 seconds at 29.97 fps is 89.91, so 90 frames. This is
    // only the total for the decode progress; the -t option is what ends the decode.
    to_process = std::min(to_process, std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(fps * *preview_length)), 1));
  }
  const std::string suffix = preview_length ? "_preview_" + fixed(*preview_length, 0) + "s" : std::string();
  auto output = unique_output_path(job.output_folder / (output_stem(job.source, "video") + "_realesrgan_" +
                                                     std::to_string(scale) + "x_" + resize_mode + suffix + "." + format));
  VELMORA_TRY(output);

  emit_rife_engine_progress(app, id, "decoding-video", "解析视频帧", 0, 0);
  std::vector<std::string> decode{"-y", "-hide_banner", "-loglevel", "error", "-i", job.source.string()};
  // Placed after -i, so -t limits what is written and decoding stops at the preview length.
  if (preview_length) decode.insert(decode.end(), {"-t", fixed(*preview_length, 3)});
  decode.push_back((job.input_frames / "frame_%08d.png").string());
  core::Stopwatch step;
  auto decoded = spawn_enhancement_worker(
      app, ToolCommand{job.tools.ffmpeg, decode, {}, {job.input_frames}}, "FFmpeg 视频解帧",
      FrameWatch{id, "extracting-realesrgan-frames", "正在抽取视频帧", job.input_frames, to_process});
  VELMORA_TRY(decoded);
  const double extract_seconds = step.elapsed_seconds();
  auto frames = count_frame_images(job.input_frames);
  VELMORA_TRY(frames);
  // FFmpeg can succeed without writing an image. Stopping here also keeps the average per frame in
  // the log from dividing by zero.
  if (*frames == 0) return core::fail("视频解帧失败，没有得到可用帧");

  emit_rife_engine_progress(app, id, "enhancing-video", "Real-ESRGAN 增强视频帧", 0, 0);
  const std::string model = realesrgan_model(kind);
  step.restart();
  // The engine gets "-s 4" whatever scale was asked for, as the encode does the resizing. It runs
  // in its own folder, and the progress total is one output image per decoded frame.
  auto enhanced = spawn_enhancement_worker(
      app,
      ToolCommand{job.exe,
                  {"-i", job.input_frames.string(), "-o", enhanced_frames.string(), "-n", model, "-s", "4", "-f", "png"},
                  job.engine_folder,
                  {enhanced_frames}},
      "Real-ESRGAN 清晰度增强",
      FrameWatch{id, "enhancing-realesrgan-frames", "Real-ESRGAN 正在增强", enhanced_frames, *frames});
  VELMORA_TRY(enhanced);
  const double ai_seconds = step.elapsed_seconds();
  auto enhanced_count = count_frame_images(enhanced_frames);
  VELMORA_TRY(enhanced_count);
  if (*enhanced_count == 0) return core::fail("视频增强完成，但没有生成增强帧");

  emit_rife_engine_progress(app, id, "encoding-video", "合成增强视频", 0, 0);
  // The rate must come before its -i, or FFmpeg would read the images at its default rate and
  // change the video's length. The pattern repeats the decoder's "frame_" names, so the engine's
  // output must keep the names of its input.
  std::vector<std::string> encode{"-y", "-hide_banner", "-loglevel", "error", "-framerate", fixed(fps, 3),
                                  "-i", (enhanced_frames / "frame_%08d.png").string()};
  // The source becomes input 1 and must be added before the filter and codec options, which apply
  // to the output only when they follow the last input.
  if (keep_audio) encode.insert(encode.end(), {"-i", job.source.string()});
  if (auto filter = realesrgan_scale_filter(resize_mode, scale, info->width, info->height)) {
    encode.insert(encode.end(), {"-vf", *filter});
  }
  // Both inputs may hold video, so the picture is taken explicitly from the frames. The "?" lets a
  // source without sound pass instead of failing the encode.
  if (keep_audio) encode.insert(encode.end(), {"-map", "0:v:0", "-map", "1:a?"});
  if (format == "webm") {
    encode.insert(encode.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "28", "-pix_fmt", "yuv420p"});
    // WebM does not take the AAC sound common in MP4 files, so audio is encoded to Opus here,
    // while the other formats copy it. In a preview -shortest matters most: the frames last a few
    // seconds but input 1 is the whole source.
    if (keep_audio) encode.insert(encode.end(), {"-c:a", "libopus", "-b:a", "160k", "-shortest"});
  } else {
    encode.insert(encode.end(), {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"});
    if (keep_audio) encode.insert(encode.end(), {"-c:a", "copy", "-shortest"});
  }
  encode.push_back(output->string());
  step.restart();
  // Set up before FFmpeg can create the file, so each early return up to keep() leaves the output
  // marked as unfinished.
  UnfinishedOutput written{*output};
  auto encoded = run_hidden_process(app.process_tree(),
                                    ToolCommand{job.tools.ffmpeg, encode, {}, {output->parent_path()}}, "FFmpeg 增强视频合成");
  VELMORA_TRY(encoded);
  const double encode_seconds = step.elapsed_seconds();
  if (!is_plain_file(*output)) return core::fail("视频增强完成，但没有生成输出视频");
  written.keep();

  storage::LogFields fields{
      {"video_frames", std::to_string(*frames)},
      {"source_video_frames", std::to_string(source_frames)},
      {"resolution", std::to_string(info->width.value_or(0)) + "x" + std::to_string(info->height.value_or(0))},
      {"fps", fixed(fps, 3)},
      {"model", model}};
  add_realesrgan_run_fields(fields, scale, preview_length.has_value());
  fields.insert(fields.end(), {{"extract_seconds", fixed(extract_seconds, 4)},
                               {"ai_seconds", fixed(ai_seconds, 4)},
                               {"encode_seconds", fixed(encode_seconds, 4)},
                               {"avg_ai_frame_seconds", fixed(ai_seconds / static_cast<double>(*frames), 6)},
                               {"total_seconds", fixed(started.elapsed_seconds(), 4)}});
  storage::log_performance_line(job.root, app.process_tree().kept(), "realesrgan-run", fields, app.clock());
  emit_rife_engine_progress(app, id, "realesrgan-video-ready", "视频增强完成", 1, 1);

  EnhancementResult result;
  result.output_path = storage::display_path_string(*output);
  result.engine_dir = job.status.engine_dir;
  result.scale = scale;
  result.mode = kind;
  result.resize_mode = resize_mode;
  result.output_format = format;
  result.fps = fps;
  // Width and height are the probed source's, not the enlarged size, and become null when the
  // probe had none.
  result.width = info->width;
  result.height = info->height;
  result.preview = preview_length.has_value();
  result.processed_duration = preview_length ? preview_length : info->duration_seconds;
  return enhancement_result_json(result);
}

}  // namespace

core::Result<core::Json> run_realesrgan_video_enhancement(const shell::AppHandle& app,
                                                          const RealesrganVideoRequest& request) {
  // The callback holds app and request by reference, so it has to run before this call returns.
  // The folder named "enhanced_frames" is the one the job reads as second_frames.
  return run_video_job(app, EngineKind::realesrgan, request.progress_id, request.input_path,
                       {"Real-ESRGAN", "找不到要增强的视频: ", "enhanced_frames", "创建增强帧目录失败: "},
                       [&](const VideoJob& job) { return enhance_video(app, request, job); });
}

}  // namespace velmora::media
