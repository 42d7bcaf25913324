/*
 * Raises a video's frame rate by decoding it to images, letting the engine write a longer
 * sequence, and encoding that sequence at a higher rate. The functions before the job settle mode,
 * rates, model and codec from loose request values. The rates lead the rest: rife_rates fixes the
 * output rate and a whole multiplier, and target_frame_count turns them into the number of images.
 * Frames and sound are both read from the copy that normalize_video_cfr hands back, so that step
 * has to come first. Missing sound does not stop the job, while a failed decode, engine run or
 * encode does.
 */
#include "media/rife_interpolation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "media/progress.hpp"
#include "media/video_job.hpp"
#include "media/video_cfr.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"
#include "storage/logs.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

// Used whenever no other usable model name or folder is found, and the one model that is given an
// explicit frame count.
constexpr std::string_view kDefaultModel = "rife-v4.6";


}  // namespace

// The match is exact and the job only trims the text, so "HD" in capitals runs as a normal mode.
bool is_hd_mode(std::string_view mode) { return mode == "hd" || mode == "uhd" || mode == "hd-slow"; }

// Missing, 0, 1 and 2 give 2, 3 stays 3, and anything larger gives 4. The HD modes double whatever
// was asked for.
std::uint32_t requested_factor(std::optional<std::uint32_t> factor, bool hd) {
  if (hd || !factor || *factor < 3) return 2;
  return *factor == 3 ? 3 : 4;
}

// An unusable target counts as none, which leaves the output rate to the factor.
std::optional<double> valid_target_fps(std::optional<double> target) {
  return target && std::isfinite(*target) && *target > 0 ? target : std::nullopt;
}

// Needs a source rate above zero, which the job ensures with its minimum of 1. The HD modes ignore
// the target and are not held to 240 fps.
RifeRates rife_rates(double source_fps, bool hd, std::uint32_t factor, std::optional<double> target) {
  RifeRates rates;
  rates.hd = hd;
  rates.factor = factor;
  if (hd) {
    rates.output_fps = 2 * source_fps;
  } else {
    // A target wins over the factor but stays between the source rate and four times it: from 24
    // fps a target of 60 is kept, while 200 becomes 96.
    rates.output_fps = target ? std::clamp(*target, source_fps, 4 * source_fps) : factor * source_fps;
    rates.output_fps = std::min(rates.output_fps, 240.0);
  }
  // Rounded up so the frame limit is never under the output rate: 60 / 24 is 2.5 and gives 3. A
  // target equal to the source gives 1, which is raised to 2.
  rates.multiplier = static_cast<std::uint32_t>(std::clamp(std::ceil(rates.output_fps / source_fps), 2.0, 4.0));
  return rates;
}

std::string rife_model_name(std::string_view mode, const std::optional<std::string>& model) {
  const std::string fallback = mode == "hd" || mode == "hd-slow" ? "rife-HD" : mode == "uhd" ? "rife-UHD" : std::string(kDefaultModel);
  if (is_hd_mode(mode) || !model) return fallback;
  const std::string name(core::trim_unicode(*model));
  // The name is joined to the engine folder, so a slash or ".." would lead out of it, and an empty
  // name or "." would mean the engine folder itself.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return std::string(kDefaultModel);
  }
  return name;
}

fs::path rife_model_folder(const fs::path& engine_dir, const std::string& model) {
  // With an error code, a folder that cannot be examined counts as absent instead of throwing. The
  // default folder is returned without checking that it exists.
  std::error_code ec;
  if (fs::is_directory(engine_dir / model, ec)) return engine_dir / model;
  return engine_dir / kDefaultModel;
}

// The result serves both as the file extension and as the codec choice, so it must stay one of
// these three lower-case words; " WebM " gives "webm".
std::string video_output_format_or_mp4(const std::optional<std::string>& text) {
  const std::string format = text ? core::ascii_lower(core::trim_unicode(*text)) : std::string();
  return format == "webm" || format == "mov" ? format : "mp4";
}

// Other text, "standard" included, adds nothing and leaves the engine on its own defaults.
void append_rife_quality(std::vector<std::string>& arguments, std::string_view quality) {
  if (quality == "fast") {
    arguments.insert(arguments.end(), {"-j", "2:2:2"});
  } else if (quality == "high") {
    arguments.push_back("-x");
  }
}

std::vector<std::string> rife_encoder_arguments(std::string_view format, std::string_view quality) {
  if (format == "webm") {
    const char* crf = quality == "fast" ? "36" : quality == "high" ? "24" : "30";
    return {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", crf, "-pix_fmt", "yuv420p"};
  }
  const char* crf = quality == "fast" ? "23" : quality == "high" ? "15" : "18";
  return {"-c:v", "libx264", "-crf", crf, "-pix_fmt", "yuv420p"};
}

// 100 frames from 24 to 60 fps give 250, within the limits of 100 and 300. The upper limit stops
// at the largest integer when the product would overflow; the multiplier must be at least 1, or
// the division fails and the limits cross.
std::uint64_t target_frame_count(std::uint64_t count, double output_fps, double source_fps, std::uint32_t multiplier) {
  const std::uint64_t most = count > UINT64_MAX / multiplier ? UINT64_MAX : count * multiplier;
  return std::clamp(round_to_u64(output_fps / source_fps * static_cast<double>(count)), count, most);
}

// Never returns 0, even for a probed count of 0. At 29.97 fps for 10 seconds, 299.7 rounds to 300.
std::uint64_t estimated_frame_count(const VideoInfo& info) {
  if (info.frame_count) return std::max<std::uint64_t>(*info.frame_count, 1);
  if (info.fps && info.duration_seconds) {
    const double product = std::round(*info.fps * *info.duration_seconds);
    // Converting a double outside the integer's range is undefined, so NaN, infinite, negative and
    // huge products are turned away before the cast.
    if (!std::isfinite(product) || product < 0 || product >= 9223372036854775808.0) return 1;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(product), 1);
  }
  return 1;
}

namespace {

// The interpolation itself, in the prepared job's folders.
core::Result<core::Json> interpolate_video(const shell::AppHandle& app, const RifeRequest& request,
                                           const VideoJob& job) {
  const std::string mode(request.mode ? core::trim_unicode(*request.mode) : std::string_view("normal"));
  const bool hd = is_hd_mode(mode);
  const std::uint32_t factor = requested_factor(request.factor, hd);
  const auto target = valid_target_fps(request.target_fps);
  const std::string cfr_mode = normalize_cfr_mode(request.cfr_mode);
  const std::string quality(request.quality ? core::trim_unicode(*request.quality) : std::string_view("standard"));
  const bool keep_audio = request.keep_audio.value_or(true);
  const std::string format = video_output_format_or_mp4(request.output_format);
  const ProgressId& id = request.progress_id;
  const fs::path& output_frames = job.second_frames;

  const core::Stopwatch started;
  auto cfr = normalize_video_cfr(
      app, CfrJob{job.tools.ffmpeg, job.tools.ffprobe, job.source, cfr_mode, job.job / "normalized_input.mp4", id});
  VELMORA_TRY(cfr);
  // From here on the frames, the sound and the probe use this path; job.source only supplies the
  // output's name.
  const fs::path video = cfr->output;
  auto info = probe_video_info(app.process_tree(), job.tools.ffprobe, video);
  VELMORA_TRY(info);
  const double source_fps = info->fps ? std::max(*info->fps, 1.0) : 30.0;
  const std::uint64_t estimated = estimated_frame_count(*info);
  const RifeRates rates = rife_rates(source_fps, hd, factor, target);
  // The name carries the requested factor and the rounded output rate: 29.97 fps doubled is 59.94
  // and gives "_rife_2x_60fps".
  const std::string name = output_stem(job.source, "video") + "_rife_" + std::to_string(factor) + "x_" +
                           std::to_string(std::min<std::uint64_t>(round_to_u64(rates.output_fps), 4294967295u)) +
                           "fps." + format;
  auto output = unique_output_path(job.output_folder / name);
  VELMORA_TRY(output);

  bool with_audio = false;
  const fs::path audio = job.job / "audio.m4a";
  if (keep_audio) {
    auto copied = run_hidden_process(app.process_tree(),
                                     ToolCommand{job.tools.ffmpeg,
                                                 {"-y", "-hide_banner", "-loglevel", "error", "-i", video.string(),
                                                  "-vn", "-acodec", "copy", audio.string()},
                                                 {},
                                                 {job.job}},
                                     "FFmpeg 音频提取");
    // A failed copy, as with a source that has no sound or a codec the M4A file cannot hold, only
    // makes the result silent. The file must also exist, since it becomes an FFmpeg input later.
    with_audio = copied && is_plain_file(audio);
  }
  core::Stopwatch step;
  auto extracted = spawn_enhancement_worker(
      app,
      ToolCommand{job.tools.ffmpeg,
                  {"-y", "-hide_banner", "-loglevel", "error", "-i", video.string(), (job.input_frames / "frame_%08d.png").string()},
                  {},
                  {job.input_frames}},
      "FFmpeg 视频解帧", FrameWatch{id, "extracting-rife-frames", "正在抽取视频帧", job.input_frames, estimated});
  VELMORA_TRY(extracted);
  const double extract_seconds = step.elapsed_seconds();
  auto frames = count_frame_images(job.input_frames);
  VELMORA_TRY(frames);
  if (*frames == 0) return core::fail("视频解帧失败，没有得到可用帧");
  // Worked out from the images really decoded; the earlier estimate only served the progress
  // display.
  const std::uint64_t target_frames = target_frame_count(*frames, rates.output_fps, source_fps, rates.multiplier);

  const std::string model = rife_model_name(mode, request.model);
  std::vector<std::string> arguments{"-i", job.input_frames.string(), "-o", output_frames.string(), "-m",
                                     rife_model_folder(job.engine_folder, model).string()};
  // Other models run without a requested count, and for them target_frames is just the progress
  // total.
  if (model == kDefaultModel) arguments.insert(arguments.end(), {"-n", std::to_string(target_frames)});
  append_rife_quality(arguments, quality);
  step.restart();
  auto interpolated = spawn_enhancement_worker(
      app, ToolCommand{job.exe, arguments, job.engine_folder, {output_frames}}, "RIFE 补帧",
      FrameWatch{id, "interpolating-rife-frames", "RIFE 正在补帧", output_frames, target_frames});
  VELMORA_TRY(interpolated);
  const double ai_seconds = step.elapsed_seconds();

  emit_rife_engine_progress(app, id, "encoding-rife-video", "正在合成补帧视频", 0, 0);
  // The engine numbers its images itself, without the "frame_" prefix of its input. Playing more
  // images at the higher rate keeps the length: 250 at 60 fps last as long as 100 at 24.
  std::vector<std::string> encode{"-y", "-hide_banner", "-loglevel", "error", "-framerate", fixed(rates.output_fps, 3),
                                  "-i", (output_frames / "%08d.png").string()};
  if (with_audio) encode.insert(encode.end(), {"-i", audio.string()});
  encode.insert(encode.end(), {"-vf", std::string(kEvenFrameFilter)});
  for (auto& argument : rife_encoder_arguments(format, quality)) encode.push_back(std::move(argument));
  // No -map is needed: the images hold only video and the extracted file only audio, so FFmpeg's
  // default choice finds one stream of each. WebM needs the sound as Opus; the others take the
  // copied stream.
  if (with_audio) {
    if (format == "webm") {
      encode.insert(encode.end(), {"-c:a", "libopus", "-b:a", "160k", "-shortest"});
    } else {
      encode.insert(encode.end(), {"-c:a", "copy", "-shortest"});
    }
  }
  encode.push_back(output->string());
  step.restart();
  UnfinishedOutput written{*output};
  auto encoded = run_hidden_process(app.process_tree(),
                                    ToolCommand{job.tools.ffmpeg, encode, {}, {output->parent_path()}}, "FFmpeg 视频合成");
  VELMORA_TRY(encoded);
  const double encode_seconds = step.elapsed_seconds();
  if (!is_plain_file(*output)) return core::fail("RIFE 补帧完成，但没有生成输出视频");
  written.keep();

  storage::log_performance_line(
      job.root, app.process_tree().kept(), "rife-run",
      {{"video_frames", std::to_string(*frames)},
       {"resolution", std::to_string(info->width.value_or(0)) + "x" + std::to_string(info->height.value_or(0))},
       {"fps", fixed(source_fps, 3)},
       {"model", model},
       {"factor", std::to_string(factor)},
       {"cfr_mode", cfr_mode},
       {"cfr_converted", cfr->converted ? "true" : "false"},
       {"output_fps", fixed(rates.output_fps, 3)},
       {"sample_frames", "0"},
       {"extract_seconds", fixed(extract_seconds, 4)},
       {"ai_seconds", fixed(ai_seconds, 4)},
       {"encode_seconds", fixed(encode_seconds, 4)},
       {"avg_ai_frame_seconds", fixed(ai_seconds / static_cast<double>(*frames), 6)},
       {"total_seconds", fixed(started.elapsed_seconds(), 4)}},
      app.clock());
  emit_rife_engine_progress(app, id, "rife-video-ready", "视频补帧完成", target_frames, target_frames);

  core::Json result = core::Json::object();
  result["outputPath"] = storage::display_path_string(*output);
  result["engineDir"] = job.status.engine_dir;
  result["fps"] = source_fps;
  result["outputFps"] = rates.output_fps;
  // This is the multiplier worked out from the rates, while the log and file name have the
  // requested factor. Going from 24 to a target of 60 with factor 2 reports 3 here.
  result["factor"] = rates.multiplier;
  result["inputFrames"] = *frames;
  return result;
}

}  // namespace

core::Result<core::Json> run_rife_frame_interpolation(const shell::AppHandle& app, const RifeRequest& request) {
  return run_video_job(app, EngineKind::rife, request.progress_id, request.input_path,
                       {"RIFE", "找不到要补帧的视频: ", "output_frames", "创建输出帧目录失败: "},
                       [&](const VideoJob& job) { return interpolate_video(app, request, job); });
}

}  // namespace velmora::media
