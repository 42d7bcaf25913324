/*
 * Turns one input video into a filtered, re-encoded file with a single FFmpeg command and returns
 * a JSON summary of the result. The request is first reduced to supported values, then the tools,
 * source facts and output path are settled before any encoding starts. The filter string and the
 * argument list are built by separate functions, so the same job can be run again with another
 * encoder. Only a failed NVENC run gets that second attempt.
 */
#include "media/quick_enhance.hpp"

#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "media/progress.hpp"
#include "media/rife_interpolation.hpp"
#include "media/video_cfr.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

std::string quick_enhance_filter(std::uint32_t scale) {
  // Both variants end in even sides, which yuv420p needs. At scale 1 a 641x481 source becomes
  // 640x480; at any other value the sides double, giving 1282x962.
  return std::string("hqdn3d=1.25:1.25:4.5:4.5,unsharp=5:5:0.55:5:5:0.0,eq=contrast=1.05:saturation=1.08,") +
         (scale == 1 ? "scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos"
                     : "scale=trunc(iw*2/2)*2:trunc(ih*2/2)*2:flags=lanczos");
}

ToolCommand build_quick_enhance_ffmpeg_args(const QuickEncodeJob& job, std::string_view encoder) {
  std::vector<std::string> a{"-y", "-hide_banner", "-loglevel", "error", "-i", job.source.string(), "-map", "0:v:0"};
  // The question mark makes the audio stream optional, so a video without sound still encodes when
  // audio is to be kept.
  if (job.keep_audio) a.insert(a.end(), {"-map", "0:a?"});
  a.insert(a.end(), {"-vf", job.filter});
  if (job.output_format == "webm") {
    // For VP9 a bitrate of 0 lets the crf value alone set the quality; with a nonzero bitrate it
    // would act as a cap.
    a.insert(a.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "25", "-cpu-used", "3", "-row-mt", "1", "-pix_fmt",
                       "yuv420p"});
    if (job.keep_audio) a.insert(a.end(), {"-c:a", "libopus", "-b:a", "160k"});
  } else {
    if (encoder == "h264_nvenc") {
      a.insert(a.end(), {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr", "-cq", "18", "-b:v", "0",
                         "-pix_fmt", "yuv420p"});
    } else {
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-pix_fmt", "yuv420p"});
    }
    if (job.keep_audio) a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
    // Moves the index to the front of the file so that playback can begin before all of it has
    // loaded.
    a.insert(a.end(), {"-movflags", "+faststart"});
  }
  if (job.keep_audio) a.push_back("-shortest");
  a.push_back(job.output.string());
  // The output path must come last in the list, since FFmpeg applies the options before it to that
  // file.
  return ToolCommand{job.ffmpeg, std::move(a), {}, {job.output.parent_path()}};
}

bool encoders_list_has_nvenc(std::string_view listing) { return listing.find("h264_nvenc") != std::string_view::npos; }

core::Result<core::Json> run_ffmpeg_quick_video_enhancement(const shell::AppHandle& app,
                                                            const QuickEnhanceRequest& request) {
  // An absent scale means 2, 0 and 1 both mean 1, and larger values are held to 2, so a request
  // for 4 yields 2.
  const std::uint32_t scale = request.scale && *request.scale <= 1 ? 1 : 2;
  const bool keep_audio = request.keep_audio.value_or(true);
  const std::string format = video_output_format_or_mp4(request.output_format);
  const ProgressId& id = request.progress_id;
  auto tools = ensure_ffmpeg_tools(app, id);
  VELMORA_TRY(tools);
  const fs::path source = local_input_path(request.input_path);
  if (!is_plain_file(source)) return core::fail("找不到要快速增强的视频: " + storage::display_path_string(source));
  auto info = probe_video_info(app.process_tree(), tools->ffprobe, source);
  VELMORA_TRY(info);
  auto engines = engines_dir(app);
  VELMORA_TRY(engines);
  auto folder = media_output_folder(app, *engines / kVideoEnhancementFolder);
  VELMORA_TRY(folder);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return core::fail("创建快速增强输出目录失败: " + platform::os_error_text(ec));
  auto output = unique_output_path(*folder / (output_stem(source, "video") + "_quick_enhance_" + std::to_string(scale) +
                                              "x." + format));
  VELMORA_TRY(output);
  QuickEncodeJob job{tools->ffmpeg, source, keep_audio, quick_enhance_filter(scale), format, *output};
  emit_rife_engine_progress(app, id, "quick-enhancing-video", "快速去噪、锐化并高质量编码", 0, 0);
  std::string encoder = "libvpx-vp9";
  if (format != "webm") {
    // The listing shows only that this FFmpeg was built with the encoder, not that the graphics
    // card can run it, which is why a failed NVENC run is still retried below. A failed listing
    // selects libx264.
    auto listing = run_hidden_process(app.process_tree(),
                                      ToolCommand{tools->ffmpeg, {"-hide_banner", "-encoders"}, {}}, "检测 NVENC");
    encoder = listing && encoders_list_has_nvenc(*listing) ? "h264_nvenc" : "libx264";
  }
  UnfinishedOutput written{*output};
  auto run = run_hidden_process(app.process_tree(), build_quick_enhance_ffmpeg_args(job, encoder), "FFmpeg 快速视频增强");
  if (!run && encoder == "h264_nvenc") {
    // Clears what the failed run may have left before the same path is written again. The error
    // code is not checked, as the -y argument lets FFmpeg overwrite the file anyway.
    fs::remove(*output, ec);
    emit_rife_engine_progress(app, id, "quick-enhancing-video-cpu", "NVENC 不可用，切换 CPU 高质量编码", 0, 0);
    // Updating the variable also makes the returned summary name the encoder that produced the
    // file.
    encoder = "libx264";
    run = run_hidden_process(app.process_tree(), build_quick_enhance_ffmpeg_args(job, encoder), "FFmpeg 快速视频增强 CPU 兜底");
  }
  VELMORA_TRY(run);
  if (!is_plain_file(*output)) return core::fail("快速增强完成，但没有生成输出视频");
  // Reached only once the run has succeeded and the file exists; every earlier return leaves the
  // guard without this call.
  written.keep();
  emit_rife_engine_progress(app, id, "quick-enhance-ready", "快速视频增强完成", 1, 1);
  auto scaled = [scale](const std::optional<std::uint32_t>& side) -> core::Json {
    if (!side) return nullptr;
    // The product is formed in 64 bits and then capped: a side of 3000000000 at scale 2 reports
    // 4294967295 instead of wrapping. An unknown side becomes null.
    const std::uint64_t product = std::uint64_t{*side} * scale;
    return product > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(product);
  };
  core::Json result = core::Json::object();
  result["outputPath"] = storage::display_path_string(*output);
  result["scale"] = scale;
  result["outputFormat"] = format;
  result["fps"] = number_or_null(info->fps);
  result["width"] = scaled(info->width);
  result["height"] = scaled(info->height);
  result["encoder"] = encoder;
  return result;
}

}  // namespace velmora::media
