/*
 * Predicts how long frame interpolation or enhancement of a given input will take, as a range of
 * seconds inside a JSON answer. For video it extracts a few frames, runs the real engine and an
 * encode on them, and scales the measured times to the whole job; if the measurement fails, a
 * formula over length, size and options takes its place. Image estimates skip all measuring.
 * Enhancement estimates with a progress id can be cancelled from another thread through a shared
 * registry of states, each with its own lock, and the registry's lock and a state's lock are not
 * held together. Sample files live in a work folder per estimate.
 */
#include "media/estimates.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "media/progress.hpp"
#include "media/realesrgan_image.hpp"
#include "media/realesrgan_video.hpp"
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

constexpr std::string_view kLockBroken = "Real-ESRGAN 预估任务锁定失败";


// Tool errors can span several lines; flattening keeps the text within one field of a single log
// line.
std::string one_line(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  return text;
}


// Makes "_estimate/<job>/<first>" and "<second>" under `root`.
core::Result<fs::path> make_work_folder(const shell::AppHandle& app, const fs::path& root, std::string_view root_error,
                                        std::string_view first, std::string_view first_error, std::string_view second,
                                        std::string_view second_error) {
  // Each of the three creations has its own error prefix, so the message tells which level failed.
  // The returned folder is the caller's to remove.
  std::error_code ec;
  fs::create_directories(root / "_estimate", ec);
  if (ec) return core::fail(std::string(root_error) + platform::os_error_text(ec));
  const fs::path work = root / "_estimate" / job_folder_name(app);
  fs::create_directories(work / first, ec);
  if (ec) return core::fail(std::string(first_error) + platform::os_error_text(ec));
  fs::create_directories(work / second, ec);
  if (ec) return core::fail(std::string(second_error) + platform::os_error_text(ec));
  return work;
}

// The process-wide registry of cancellable estimates by progress id.
core::Poisonable<std::map<std::string, std::shared_ptr<EstimateCancelState>>>& cancel_registry() {
  static core::Poisonable<std::map<std::string, std::shared_ptr<EstimateCancelState>>> registry;
  return registry;
}

// Sets the flag and kills the running sample, outside the state's lock.
core::Result<void> cancel_state(EstimateCancelState& state) {
  std::unique_ptr<RunningTool> running;
  {
    auto fields = state.lock();
    if (!fields) return core::fail(std::string(kLockBroken));
    (*fields)->cancelled = true;
    // Moving the tool out leaves the state without one. The polling loop in run_engine_speed_test
    // reads that absence as a cancellation, just as it reads the flag.
    running = std::move((*fields)->running);
  }
  if (running) running->kill();
  return {};
}

// Removes the entry only if it still holds this very state. A newer estimate under the same id may
// have replaced it, and erasing by id alone would make that one impossible to cancel. A broken
// lock is ignored, since this also runs from a destructor.
void unregister(const std::string& id, const std::shared_ptr<EstimateCancelState>& state) {
  auto registry = cancel_registry().lock();
  if (!registry) return;
  auto found = (*registry)->find(id);
  if (found != (*registry)->end() && found->second == state) (*registry)->erase(found);
}

// Ties the registry entry to the scope of the estimate, so every early return removes it. An empty
// state means the estimate has no id and was not registered.
struct Registration {
  std::string id;
  std::shared_ptr<EstimateCancelState> state;
  ~Registration() {
    if (state) unregister(id, state);
  }
};

// For use between steps that don't take the cancel state, such as installing and probing. Without
// a registered state there is nothing to cancel and the check passes.
core::Result<void> check_estimate_cancelled(const Registration& registration) {
  if (!registration.state) return {};
  auto fields = registration.state->lock();
  if (!fields) return core::fail(std::string(kLockBroken));
  if ((*fields)->cancelled) return core::fail(std::string("Real-ESRGAN 预估已取消"));
  return {};
}

core::Json optional_u32(const std::optional<std::uint32_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// A measured run of an engine over `n` sample frames, in seconds.
struct SpeedSample {
  std::uint64_t n;
  // The first three times are those of the sample itself; total is the time projected for the
  // whole job, not their sum.
  double extract, ai, encode, total;

  // What an estimate's log line says of it.
  void add_log_fields(storage::LogFields& fields) const {
    // The per-frame average divides by at least 1, so a sample of no frames cannot divide by zero.
    fields.insert(fields.end(), {{"sample_frames", std::to_string(n)},
                                 {"sample_extract_seconds", fixed(extract, 4)},
                                 {"sample_ai_seconds", fixed(ai, 4)},
                                 {"sample_encode_seconds", fixed(encode, 4)},
                                 {"avg_ai_frame_seconds", fixed(ai / std::max<double>(n, 1), 6)},
                                 {"estimated_total_seconds", fixed(total, 3)}});
  }
};

}  // namespace

// Runs one sample step to its end and returns its output. With a cancel state, the running tool is
// stored in that state, so that cancel_state can take and kill it while this thread polls. One
// state serves the successive steps of an estimate, so it must be empty of tools when a step ends.
// The suffix "已取消" of the cancellation text matters: the enhancement estimate searches for it to
// tell a cancellation from a failed measurement.
core::Result<std::string> run_engine_speed_test(platform::ProcessTree& tree, const ToolCommand& command,
                                                std::string_view label,
                                                EstimateCancelState* cancel) {
  if (!cancel) return run_hidden_process(tree, command, label);
  const std::string cancelled = std::string(label) + " 已取消";
  const std::string broken = std::string(label) + " 任务状态锁定失败";
  auto tool = RunningTool::start(tree, command);
  if (!tool) return core::fail(start_failure(label, tool.error()));
  {
    auto fields = cancel->lock();
    if (!fields) return core::fail(broken);
    // A cancellation may have come before the tool was stored, when cancel_state found nothing to
    // kill. The flag stays set, so the new tool is stopped here.
    if ((*fields)->cancelled) {
      (*tool)->kill();
      return core::fail(cancelled);
    }
    (*fields)->running = std::move(*tool);
  }
  for (;;) {
    // The lock is held only to look and to take the tool out, never across a wait.
    std::unique_ptr<RunningTool> taken;  // a tool taken out here is killed as it goes
    // Holds one of three answers: an error from polling, an empty optional while the tool still
    // runs, or the finished run. It starts as "still running".
    core::Result<std::optional<FinishedRun>> finished = std::optional<FinishedRun>();
    bool stop = false;
    {
      auto fields = cancel->lock();
      if (!fields) return core::fail(broken);
      // The tool is absent when cancel_state has already taken it, so this test must come before
      // poll is called through the pointer.
      if ((*fields)->cancelled || !(*fields)->running) {
        taken = std::move((*fields)->running);
        stop = true;
      } else {
        finished = (*fields)->running->poll();
        // After an end or a polling error the tool leaves the state, which frees the place for the
        // next step.
        if (!finished || *finished) taken = std::move((*fields)->running);
      }
    }
    if (stop) return core::fail(cancelled);
    if (!finished) return core::fail(std::string(label) + " 执行失败: " + finished.error());
    if (*finished) return tool_output_result(label, **finished);
    std::this_thread::sleep_for(kEnginePollInterval);
  }
}

// Writes up to count frames as numbered PNG files and returns how many came out with the time
// taken. The real number can be lower than asked, so callers must divide by the returned count.
core::Result<ExtractedSample> extract_speed_test_frames(platform::ProcessTree& tree, const fs::path& ffmpeg,
                                                       const fs::path& video,
                                                        const fs::path& folder, const VideoInfo& info,
                                                        std::uint64_t count, EstimateCancelState* cancel) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail("创建测速帧目录失败: " + platform::os_error_text(ec));
  double seek = 0;
  if (info.duration_seconds) {
    const double d = *info.duration_seconds;
    const double rate = info.fps ? std::max(*info.fps, 1.0) : 30.0;
    // Aims at 45 % of the length, but early enough to leave room for the wanted frames plus 0.1 s.
    // For 6 frames at 30 fps, a 10 s video gives min(4.5, 9.7) = 4.5, and one of 0.5 s gives
    // min(0.225, 0.2) = 0.2. An unknown length samples from the start.
    seek = std::min(0.45 * d, std::max(d - static_cast<double>(count) / rate - 0.1, 0.0));
  }
  const core::Stopwatch started;
  auto ran = run_engine_speed_test(tree,
                                   ToolCommand{ffmpeg,
                                               {"-y", "-hide_banner", "-loglevel", "error", "-ss", fixed(seek, 3), "-i",
                                                tool_input_path(video).string(), "-an", "-frames:v",
                                                std::to_string(count), (folder / "frame_%08d.png").string()},
                                               {},
                                               {folder}},
                                   "FFmpeg 抽取测速帧", cancel);
  VELMORA_TRY(ran);
  auto frames = count_frame_images(folder);
  VELMORA_TRY(frames);
  // A single frame is refused: interpolation needs a pair, and the same minimum applies to
  // enhancement samples.
  if (*frames < 2) return core::fail(std::string("视频可用于测速的帧数不足"));
  return ExtractedSample{*frames, started.elapsed_seconds()};
}

// Widens a measured total to about -14 % and +18 %, with a low end of at least 1 s and a gap of at
// least 1 s above the total. A total of 10 gives 8.6 to 11.8; a total of 2 gives 1.72 to 3,
// because 2.36 is less than 2 + 1.
std::pair<double, double> measured_range(double total_seconds) {
  const double t = std::max(total_seconds, 1.0);
  return {std::max(0.86 * t, 1.0), std::max(1.18 * t, t + 1)};
}

// The fallback for interpolation: a base time multiplied by one weight per property. For 30 s of
// 1920 x 1080 from 30 to 60 fps, multiplier 2 and neutral options, the base is 120, all weights
// are 1, and the range is 0.62 x 120 = 74.4 to 1.38 x 120 = 165.6. Unknown modes and qualities
// weigh 1.
std::pair<double, double> estimate_rife_seconds(double duration, double width, double height, double working_fps,
                                                double output_fps, std::uint32_t multiplier, std::string_view mode,
                                                std::string_view quality, std::string_view output_format) {
  mode = core::trim_unicode(mode);
  quality = core::trim_unicode(quality);
  const double mode_weight = mode == "hd-slow" || mode == "hd" ? 1.35 : mode == "uhd" ? 1.9 : 1.0;
  const double quality_weight = quality == "fast" ? 0.68 : quality == "high" ? 1.55 : 1.0;
  const double format_weight = core::ascii_lower(core::trim_unicode(output_format)) == "webm" ? 1.18 : 1.0;
  const double multiplier_weight = multiplier >= 4 ? 1.18 : 1.0;
  // The growth in frame rate counts at least 1 and at most the multiplier, so a higher target rate
  // than the engine can deliver adds no time. Doubling the rate is the neutral case, 2 x 0.5 = 1.
  const double ratio = std::min(std::max(output_fps / std::max(working_fps, 1.0), 1.0), static_cast<double>(multiplier));
  const double rate_weight = std::clamp(ratio * 0.5, 0.5, 2.5);
  // Gives 60 s per 15 s of video. The clamp stops growth at 240 x 15 = 3600 s of video and keeps
  // very short clips from approaching zero.
  const double length_base = std::clamp(std::max(duration, 1.0) / 15, 0.08, 240.0) * 60;
  const double pixels = width * height;
  const double size_weight = std::clamp(pixels / 2073600, 0.35, 6.0);
  // From 3840 x 2160 pixels upwards the range is wider, 45 % to 155 % of the middle value instead
  // of 62 % to 138 %.
  const double spread = pixels >= 8294400 ? 0.55 : 0.38;
  const double k =
      length_base * size_weight * rate_weight * mode_weight * quality_weight * format_weight * multiplier_weight;
  const double low = std::max((1 - spread) * k, 10.0);
  // For small estimates the floor on the low end could otherwise reach or pass the high end; the 8
  // s gap keeps the range in order.
  return {low, std::max((1 + spread) * k, low + 8)};
}

// The same scheme for enhancement, with 90 s per 15 s of video. For 15 s of 1920 x 1080 at scale 4
// without "keep", the middle value is 90 x 2.35 = 211.5, so the range is about 131.1 to 291.9.
std::pair<double, double> estimate_realesrgan_seconds(double duration, double width, double height,
                                                      std::uint32_t scale, std::string_view resize_mode) {
  const double length_base = std::clamp(std::max(duration, 1.0) / 15, 0.08, 240.0) * 90;
  const double pixels = std::max(width, 1.0) * std::max(height, 1.0);
  const double size_weight = std::clamp(pixels / 2073600, 0.18, 8.0);
  const double scale_weight = scale >= 4 ? 2.35 : 2.45;
  const double resize_weight = resize_mode == "keep" ? 1.12 : 1.0;
  const double spread = pixels >= 8294400 ? 0.55 : 0.38;
  const double k = length_base * size_weight * scale_weight * resize_weight;
  const double low = std::max((1 - spread) * k, 12.0);
  return {low, std::max((1 + spread) * k, low + 8)};
}

// Settles the options, gets the tools and engine in place, probes the video, works out frame
// counts, then measures or falls back. Failures up to the work folder fail the whole call;
// failures of the sample run only change how the range is found.
core::Result<core::Json> get_rife_frame_interpolation_estimate(const shell::AppHandle& app,
                                                               const RifeEstimateRequest& request) {
  const std::string mode(request.mode ? core::trim_unicode(*request.mode) : std::string_view("normal"));
  const bool hd = is_hd_mode(mode);
  const std::uint32_t factor = requested_factor(request.factor, hd);
  const auto target = valid_target_fps(request.target_fps);
  const std::string cfr_mode = normalize_cfr_mode(request.cfr_mode);
  const std::string quality(request.quality ? core::trim_unicode(*request.quality) : std::string_view("standard"));
  const std::string format = video_output_format_or_mp4(request.output_format);
  const ProgressId& id = request.progress_id;

  // The engine and FFmpeg tools come first because the probes below need ffprobe and the sample
  // needs both tool sets.
  auto status = download_rife_engine(app, id);
  VELMORA_TRY(status);
  auto tools = ensure_ffmpeg_tools(app, id);
  VELMORA_TRY(tools);
  const fs::path video = local_input_path(request.input_path);
  if (!is_plain_file(video)) return core::fail("找不到要估算的补帧视频: " + storage::display_path_string(video));
  auto info = probe_video_info(app.process_tree(), tools->ffprobe, video);
  VELMORA_TRY(info);
  auto check = detect_frame_rate_stability(app.process_tree(), tools->ffprobe, video);
  VELMORA_TRY(check);

  const auto cfr_target = needs_cfr_normalization(cfr_mode, *check);
  bool converted = false;
  if (cfr_target) {
    // A wanted constant rate does not mean a conversion: a steady video whose known average is
    // within tolerance of the target is used as it is. With 29.97 against 30, the difference of
    // 0.03 is what the tolerance must cover.
    converted = !(check->average_fps && !check->is_vfr &&
                  std::abs(*check->average_fps - *cfr_target) <= cfr_tolerance(cfr_mode));
  }
  // The average from the stability check is preferred over the probed rate, then 30 is assumed.
  // The floor of 1 keeps later divisions by the rate meaningful.
  const double measured = std::max(check->average_fps ? *check->average_fps : info->fps.value_or(30.0), 1.0);
  const double working = converted ? *cfr_target : measured;
  const RifeRates rates = rife_rates(working, hd, factor, target);
  std::uint64_t frames = 1;
  if (converted && info->duration_seconds) {
    // A conversion changes the number of frames the engine will see, so it is counted anew from
    // the length: 10 s at 30 fps gives 300. Otherwise the source's own estimate applies.
    frames = std::max<std::uint64_t>(round_to_u64(*info->duration_seconds * working), 1);
  } else {
    frames = estimated_frame_count(*info);
  }
  const std::uint64_t output_frames = target_frame_count(frames, rates.output_fps, working, rates.multiplier);
  const std::string model = rife_model_name(mode, request.model);
  auto exe = rife_exe_path(app);
  VELMORA_TRY(exe);
  auto engine_folder = rife_engine_folder(app);
  VELMORA_TRY(engine_folder);
  auto root = frame_interpolation_engine_dir(app);
  VELMORA_TRY(root);
  // Created after the engine paths are known, and handed to its cleanup guard only inside the
  // lambda below. A new early return placed between the two would leave the folder behind.
  auto work = make_work_folder(app, *root, "创建 RIFE 测速目录失败: ", "input_frames", "创建 RIFE 测速输入目录失败: ",
                               "output_frames", "创建 RIFE 测速输出目录失败: ");
  VELMORA_TRY(work);
  const double width = std::max<double>(info->width.value_or(1920), 1);
  const double height = std::max<double>(info->height.value_or(1080), 1);
  const double duration = info->duration_seconds ? std::max(*info->duration_seconds, 1.0) : 15.0;

  emit_rife_engine_progress(app, id, "benchmarking-rife-speed", "正在用 6 帧实测补帧速度", 0, 0);
  // Wrapped in a lambda so that an error from VELMORA_TRY ends only the sample, not the estimate;
  // the caller then uses the formula.
  auto sample = [&]() -> core::Result<SpeedSample> {
    RemovedFolder cleanup{*work};
    auto extracted = extract_speed_test_frames(app.process_tree(),
                                               tools->ffmpeg, video, *work / "input_frames", *info, 6, nullptr);
    VELMORA_TRY(extracted);
    const std::uint64_t n = extracted->frames;
    const std::uint64_t sample_target = target_frame_count(n, rates.output_fps, working, rates.multiplier);
    std::vector<std::string> arguments{"-i", (*work / "input_frames").string(), "-o", (*work / "output_frames").string(),
                                       "-m", rife_model_folder(*engine_folder, model).string()};
    // Only this model receives an explicit output frame count; for other models the engine
    // decides, which is why the written frames are counted afterwards.
    if (model == "rife-v4.6") arguments.insert(arguments.end(), {"-n", std::to_string(sample_target)});
    append_rife_quality(arguments, quality);
    core::Stopwatch step;
    // The null cancel state selects the plain waiting path: an interpolation estimate cannot be
    // cancelled midway.
    auto ran = run_engine_speed_test(app.process_tree(),
                                     ToolCommand{*exe, arguments, *engine_folder, {*work}}, "RIFE 样本测速", nullptr);
    VELMORA_TRY(ran);
    const double ai = step.elapsed_seconds();
    auto written = count_frame_images(*work / "output_frames");
    VELMORA_TRY(written);
    // Also protects the division by the written count in the projection below.
    if (*written == 0) return core::fail(std::string("RIFE 样本测速没有生成输出帧"));
    std::vector<std::string> encode{"-y", "-hide_banner", "-loglevel", "error", "-framerate", fixed(rates.output_fps, 3),
                                    "-i", (*work / "output_frames" / "%08d.png").string()};
    for (auto& argument : rife_encoder_arguments(format, quality)) encode.push_back(std::move(argument));
    encode.push_back((*work / ("sample." + format)).string());
    step.restart();
    auto encoded = run_engine_speed_test(app.process_tree(),
                                         ToolCommand{tools->ffmpeg, encode, {}, {*work}}, "FFmpeg RIFE 样本编码", nullptr);
    VELMORA_TRY(encoded);
    const double encode_seconds = step.elapsed_seconds();
    const double per = static_cast<double>(std::max<std::uint64_t>(n, 1));
    // Extraction and engine time grow with input frames, encoding with output frames. With 300 in
    // and 600 out, and a sample of 6 frames taking 0.6 s and 3 s, then 1.2 s to encode 12, the
    // total is 30 + 150 + 60 = 240 s.
    const double total = frames * extracted->seconds / per + frames * ai / per +
                         output_frames * encode_seconds / static_cast<double>(*written);
    return SpeedSample{n, extracted->seconds, ai, encode_seconds, total};
  }();
  // Sent after a failed sample as well, so a listener is not left waiting in the benchmarking
  // stage.
  emit_rife_engine_progress(app, id, "rife-benchmark-ready", "补帧速度实测完成", 1, 1);

  std::pair<double, double> range;
  if (sample) {
    range = measured_range(sample->total);
    storage::LogFields fields{{"video_frames", std::to_string(frames)},
                              {"resolution", fixed(width, 0) + "x" + fixed(height, 0)},
                              {"fps", fixed(working, 3)},
                              {"model", model},
                              {"factor", std::to_string(factor)},
                              {"output_fps", fixed(rates.output_fps, 3)}};
    sample->add_log_fields(fields);
    storage::log_performance_line(*root, app.process_tree().kept(), "rife-estimate", fields, app.clock());
  } else {
    range = estimate_rife_seconds(duration, width, height, working, rates.output_fps, rates.multiplier, mode, quality,
                                  format);
    storage::log_performance_line(*root, app.process_tree().kept(), "rife-estimate-fallback",
                                  {{"video_frames", std::to_string(frames)},
                                   {"model", model},
                                   {"error", one_line(sample.error())},
                                   {"estimated_total_seconds", fixed((range.first + range.second) / 2, 3)}},
                                  app.clock());
  }
  core::Json out = core::Json::object();
  out["durationSec"] = number_or_null(info->duration_seconds);
  out["width"] = optional_u32(info->width);
  out["height"] = optional_u32(info->height);
  // This is the rate fed to the engine, after any conversion; the rate measured in the source is
  // reported separately as sourceFps.
  out["fps"] = working;
  out["frameCount"] = frames;
  out["outputFps"] = rates.output_fps;
  out["outputFrameCount"] = output_frames;
  out["sampleFrames"] = sample ? core::Json(sample->n) : core::Json(nullptr);
  out["estimatedSecondsMin"] = range.first;
  out["estimatedSecondsMax"] = range.second;
  out["sourceFps"] = measured;
  out["cfrConverted"] = converted;
  out["cfrReason"] = check->reason;
  return out;
}

// Answers images from constants at once. For video it registers for cancellation, prepares the
// tools, and projects a 3-frame sample onto the frames that will be processed. A failed sample
// leads to the formula, but a cancelled one ends the call with an error.
core::Result<core::Json> get_realesrgan_enhancement_estimate(const shell::AppHandle& app,
                                                             const EnhancementEstimateRequest& request) {
  const bool is_video =
      core::ascii_lower(core::trim_unicode(request.media_type.value_or(std::string("image")))) == "video";
  const std::uint32_t scale = enhancement_scale(request.scale);
  const std::string kind = enhancement_model_or_general(request.mode);
  const std::string resize_mode = enhancement_mode_or_upscale(request.resize_mode);
  const std::string format =
      is_video ? video_output_format_or_mp4(request.output_format) : image_output_format_or_png(request.output_format);
  const auto preview = preview_seconds(request.preview_seconds);
  const std::string model = realesrgan_model(kind);
  const ProgressId& id = request.progress_id;

  const fs::path input = local_input_path(request.input_path);
  if (!is_plain_file(input)) return core::fail("找不到要增强的素材: " + storage::display_path_string(input));
  core::Json out = core::Json::object();
  if (!is_video) {
    // No picture is examined here. At scale 4 without "keep" the base is about 2.14, so 0.62 x
    // base = 1.33 rises to the floor of 3, and 1.38 x base = 2.95 gives way to 3 + 2 = 5.
    const double base = (resize_mode == "keep" ? 1.12 : 1.0) * (scale == 4 ? 2.1390222222222226 : 2.2300444444444447);
    const double low = std::max(0.62 * base, 3.0);
    out["durationSec"] = 1.0;
    for (const char* key : {"width", "height", "fps", "frameCount", "outputWidth", "outputHeight"}) out[key] = nullptr;
    out["preview"] = false;
    out["previewDurationSec"] = nullptr;
    out["sampleFrames"] = nullptr;
    out["estimatedSecondsMin"] = low;
    out["estimatedSecondsMax"] = std::max(1.38 * base, low + 2);
    return out;
  }

  // Stays empty when the id is missing or blank, and then the whole estimate runs without
  // cancellation. Its destructor clears the registry entry on every return below.
  Registration registration;
  if (id && !core::trim_unicode(*id).empty()) {
    registration.id = std::string(core::trim_unicode(*id));
    auto fresh = std::make_shared<EstimateCancelState>();
    std::shared_ptr<EstimateCancelState> older;
    {
      auto registry = cancel_registry().lock();
      if (!registry) return core::fail(std::string(kLockBroken));
      auto& slot = (**registry)[registration.id];
      // The newest estimate takes over the id. The older one is stopped after the registry lock is
      // released, because killing its tool may take time and needs that state's own lock.
      older = std::exchange(slot, fresh);
    }
    registration.state = fresh;
    // The result is dropped on purpose: trouble stopping the older estimate must not fail the new
    // one.
    if (older) (void)cancel_state(*older);
  }
  // A plain pointer is enough, since registration keeps the state alive until this function
  // returns.
  EstimateCancelState* cancel = registration.state.get();

  auto status = download_realesrgan_engine(app, id);
  VELMORA_TRY(status);
  auto tools = ensure_ffmpeg_tools(app, id);
  VELMORA_TRY(tools);
  VELMORA_TRY(check_estimate_cancelled(registration));
  auto info = probe_video_info(app.process_tree(), tools->ffprobe, input);
  VELMORA_TRY(info);
  VELMORA_TRY(check_estimate_cancelled(registration));

  const double rate = info->fps.value_or(30.0);
  const std::uint64_t source_frames = estimated_frame_count(*info);
  std::optional<double> preview_length = preview;
  if (preview_length && info->duration_seconds) preview_length = std::min(*preview_length, *info->duration_seconds);
  std::uint64_t processed = source_frames;
  if (preview_length) {
    // A preview limits the work to its length, rounded up to whole frames, at least one and never
    // more than the source has. At 29.97 fps, 5 s gives ceil(149.85) = 150 frames.
    processed = std::min(processed, std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(rate * *preview_length)), 1));
  }
  const std::uint32_t width = std::max(info->width.value_or(1920), 1u);
  const std::uint32_t height = std::max(info->height.value_or(1080), 1u);
  // An unknown side stays null, and "keep" returns the source's side. Otherwise the product is
  // formed in 64 bits and capped at the largest 32-bit value instead of wrapping; 1920 at scale 4
  // gives 7680.
  auto output_side = [&](const std::optional<std::uint32_t>& side) -> core::Json {
    if (!side) return nullptr;
    if (resize_mode == "keep") return *side;
    const std::uint64_t product = std::uint64_t{*side} * scale;
    return product > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(product);
  };
  auto exe = realesrgan_exe_path(app);
  VELMORA_TRY(exe);
  auto engine_folder = realesrgan_engine_folder(app);
  VELMORA_TRY(engine_folder);
  auto root = upscaling_engine_dir(app);
  VELMORA_TRY(root);
  auto work = make_work_folder(app, *root, "创建 Real-ESRGAN 测速目录失败: ", "input_frames",
                               "创建增强测速输入目录失败: ", "enhanced_frames", "创建增强测速输出目录失败: ");
  VELMORA_TRY(work);

  emit_rife_engine_progress(app, id, "benchmarking-realesrgan-speed", "正在用 3 帧实测增强速度", 0, 0);
  auto sample = [&]() -> core::Result<SpeedSample> {
    RemovedFolder cleanup{*work};
    auto extracted = extract_speed_test_frames(app.process_tree(),
                                               tools->ffmpeg, input, *work / "input_frames", *info, 3, cancel);
    VELMORA_TRY(extracted);
    core::Stopwatch step;
    // The engine runs at 4 whatever scale was requested. The requested scale and resize mode act
    // only in the encode step, through the filter, so their cost appears in the encode time.
    auto ran = run_engine_speed_test(app.process_tree(),
                                     ToolCommand{*exe,
                                                 {"-i", (*work / "input_frames").string(), "-o",
                                                  (*work / "enhanced_frames").string(), "-n", model, "-s", "4", "-t",
                                                  "256", "-f", "png"},
                                                 *engine_folder,
                                                 {*work}},
                                     "Real-ESRGAN 清晰度增强", cancel);
    VELMORA_TRY(ran);
    const double ai = step.elapsed_seconds();
    auto written = count_frame_images(*work / "enhanced_frames");
    VELMORA_TRY(written);
    if (*written == 0) return core::fail(std::string("Real-ESRGAN 样本测速没有生成输出帧"));
    std::vector<std::string> encode{"-y", "-hide_banner", "-loglevel", "error", "-framerate", fixed(rate, 3),
                                    "-i", (*work / "enhanced_frames" / "frame_%08d.png").string()};
    // No filter means the engine's frames are encoded at the size they have.
    if (auto filter = realesrgan_scale_filter(resize_mode, scale, width, height)) {
      encode.insert(encode.end(), {"-vf", *filter});
    }
    // For VP9 the zero bit rate makes -crf a pure quality setting. Both branches ask for yuv420p
    // because the PNG frames are RGB and many players don't handle video without chroma
    // subsampling.
    if (format == "webm") {
      encode.insert(encode.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "28", "-pix_fmt", "yuv420p"});
    } else {
      encode.insert(encode.end(), {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"});
    }
    encode.push_back((*work / ("sample." + format)).string());
    step.restart();
    auto encoded = run_engine_speed_test(app.process_tree(),
                                         ToolCommand{tools->ffmpeg, encode, {}, {*work}}, "FFmpeg 增强样本编码", cancel);
    VELMORA_TRY(encoded);
    const double encode_seconds = step.elapsed_seconds();
    const double per = static_cast<double>(std::max<std::uint64_t>(extracted->frames, 1));
    // All three costs scale with the processed frames. If 3 frames take 0.3 s to extract, 6 s in
    // the engine and 0.6 s to encode, 150 frames need 150 x (0.2 + 0.1 + 2) = 345 s, which
    // measured_range turns into 296.7 to 407.1.
    const double total = processed * (encode_seconds / static_cast<double>(*written) + extracted->seconds / per + ai / per);
    return SpeedSample{extracted->frames, extracted->seconds, ai, encode_seconds, total};
  }();
  // Cancellation is recognised by its text, so the messages in run_engine_speed_test must keep
  // this word. Without this check a cancelled estimate would be answered with the formula's range
  // as if nothing had happened.
  if (!sample && sample.error().find("已取消") != std::string::npos) return core::fail(std::move(sample.error()));
  emit_rife_engine_progress(app, id, "realesrgan-benchmark-ready", "增强速度实测完成", 1, 1);

  std::pair<double, double> range;
  if (sample) {
    range = measured_range(sample->total);
    storage::LogFields fields{{"video_frames", std::to_string(processed)},
                              {"source_video_frames", std::to_string(source_frames)},
                              {"resolution", std::to_string(width) + "x" + std::to_string(height)},
                              {"fps", fixed(rate, 3)},
                              {"model", model}};
    add_realesrgan_run_fields(fields, scale, preview_length.has_value());
    sample->add_log_fields(fields);
    storage::log_performance_line(*root, app.process_tree().kept(), "realesrgan-estimate", fields, app.clock());
  } else {
    range = estimate_realesrgan_seconds(info->duration_seconds.value_or(15.0), width, height, scale, resize_mode);
    storage::log_performance_line(*root, app.process_tree().kept(), "realesrgan-estimate-fallback",
                                  {{"video_frames", std::to_string(processed)},
                                   {"source_video_frames", std::to_string(source_frames)},
                                   {"model", model},
                                   {"scale", std::to_string(scale)},
                                   {"tile_size", "auto"},
                                   {"error", one_line(sample.error())},
                                   {"estimated_total_seconds", fixed((range.first + range.second) / 2, 3)}},
                                  app.clock());
  }
  out["durationSec"] = number_or_null(info->duration_seconds);
  out["width"] = optional_u32(info->width);
  out["height"] = optional_u32(info->height);
  out["fps"] = rate;
  // For a preview this is the number of frames to be processed, not the length of the source.
  out["frameCount"] = processed;
  out["outputWidth"] = output_side(info->width);
  out["outputHeight"] = output_side(info->height);
  out["preview"] = preview_length.has_value();
  out["previewDurationSec"] = number_or_null(preview_length);
  out["sampleFrames"] = sample ? core::Json(sample->n) : core::Json(nullptr);
  out["estimatedSecondsMin"] = range.first;
  out["estimatedSecondsMax"] = range.second;
  return out;
}

// An empty or unknown id succeeds, since the estimate may have ended already. The shared pointer
// is copied under the registry lock, so the state outlives an estimate that finishes meanwhile.
// Unregistering afterwards is harmless if the estimate's own destructor came first or a newer one
// took the id.
core::Result<void> cancel_realesrgan_enhancement_estimate(const std::string& progress_id) {
  const std::string id(core::trim_unicode(progress_id));
  if (id.empty()) return {};
  std::shared_ptr<EstimateCancelState> state;
  {
    auto registry = cancel_registry().lock();
    if (!registry) return core::fail(std::string(kLockBroken));
    auto found = (*registry)->find(id);
    if (found == (*registry)->end()) return {};
    state = found->second;
  }
  auto cancelled = cancel_state(*state);
  VELMORA_TRY(cancelled);
  unregister(id, state);
  return {};
}

}  // namespace velmora::media
