/*
 * Connects command ids to the media engine functions. bind_media_commands registers one function
 * per command together with the names of its arguments; when the command is called, that function
 * repacks the arguments for the engine and returns the engine's result or error. The functions
 * hold no state of their own. Names and parameters are matched by position, so a parameter that is
 * added, removed or moved needs the same change in the list at the end.
 */
#include "media/commands.hpp"

#include "commands/bind.hpp"
#include "commands/path_arg.hpp"
#include "media/engine_install.hpp"
#include "media/estimates.hpp"
#include "media/quick_enhance.hpp"
#include "media/realesrgan_image.hpp"
#include "media/realesrgan_video.hpp"
#include "media/rife_interpolation.hpp"
#include "media/video_cfr.hpp"
#include "media/video_thumb.hpp"
#include "shell/app_handle.hpp"

namespace velmora::media {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using commands::PathArg;
using OptionalText = std::optional<std::string>;
using OptionalCount = std::optional<std::uint32_t>;
using OptionalNumber = std::optional<double>;
using OptionalFlag = std::optional<bool>;

// Shared by the status and install commands of both engines: an error passes through as it is, and
// a status is turned into its JSON form.
core::Result<core::Json> status_of(core::Result<EngineInstallStatus> status) {
  VELMORA_TRY(status);
  return engine_status_json(*status);
}

core::Result<core::Json> get_rife_engine_status(const shell::AppHandle& app) { return status_of(rife_engine_status(app)); }
// Answers in the same shape as the status query, so a caller can treat both replies alike. The
// command takes no arguments, so the optional second one of the download is left empty.
core::Result<core::Json> install_rife_engine(const shell::AppHandle& app) {
  return status_of(download_rife_engine(app, std::nullopt));
}
core::Result<core::Json> get_realesrgan_engine_status(const shell::AppHandle& app) {
  return status_of(realesrgan_engine_status(app));
}
core::Result<core::Json> install_realesrgan_engine(const shell::AppHandle& app) {
  return status_of(download_realesrgan_engine(app, std::nullopt));
}
// Discards the tools it obtains; the caller learns only whether they could be provided.
core::Result<void> ensure_video_cfr_tools(const shell::AppHandle& app, OptionalText progress_id) {
  auto tools = ensure_ffmpeg_tools(app, progress_id);
  VELMORA_TRY(tools);
  return {};
}

// The braces fill the request by position. Several neighbours share the type OptionalText, so
// swapping two of them would still compile and send a value to the wrong field.
core::Result<core::Json> rife_command(const shell::AppHandle& app, PathArg input_path, OptionalCount factor,
                                      OptionalText model, OptionalNumber target_fps, OptionalText cfr_mode,
                                      OptionalText mode, OptionalText quality, OptionalFlag keep_audio,
                                      OptionalText output_format, OptionalText progress_id) {
  // No default is filled in here: an absent argument stays an empty optional, and the engine
  // function sees that it was left out. The texts can be moved because the parameters are this
  // function's own copies.
  return run_rife_frame_interpolation(app, {std::move(input_path.text), factor, std::move(model), target_fps,
                                            std::move(cfr_mode), std::move(mode), std::move(quality), keep_audio,
                                            std::move(output_format), std::move(progress_id)});
}

core::Result<core::Json> realesrgan_video_command(const shell::AppHandle& app, PathArg input_path,
                                                  OptionalCount scale, OptionalText mode, OptionalText resize_mode,
                                                  OptionalFlag keep_audio, OptionalText output_format,
                                                  OptionalNumber preview, OptionalText progress_id) {
  // The order differs from that of the image command: keep_audio comes before output_format and
  // preview after it, so neither initialiser can be copied to the other.
  return run_realesrgan_video_enhancement(app, {std::move(input_path.text), scale, std::move(mode), std::move(resize_mode),
                                                keep_audio, std::move(output_format), preview, std::move(progress_id)});
}

core::Result<core::Json> realesrgan_image_command(const shell::AppHandle& app, PathArg input_path,
                                                  OptionalCount scale, OptionalText mode, OptionalText resize_mode,
                                                  OptionalText output_format, OptionalText progress_id) {
  // An exception thrown by the job, or while its request is being built, ends here as a failed
  // result with one fixed message. Errors that the job returns as a result keep their own text.
  try {
    return image_enhancement_job(app, {std::move(input_path.text), scale, std::move(mode), std::move(resize_mode),
                                       std::move(output_format), std::move(progress_id)});
  } catch (...) {
    // The user sees the stage, never the fault's own text.
    return core::fail(std::string("图片增强[后台任务]：处理任务异常中断，请重试"));
  }
}

// Has no mode and no resize_mode, so keep_audio directly follows scale in the request, unlike in
// the RealESRGAN video command.
core::Result<core::Json> quick_command(const shell::AppHandle& app, PathArg input_path, OptionalCount scale,
                                       OptionalFlag keep_audio, OptionalText output_format, OptionalText progress_id) {
  return run_ffmpeg_quick_video_enhancement(
      app, {std::move(input_path.text), scale, keep_audio, std::move(output_format), std::move(progress_id)});
}

// Takes the arguments of rife_command except keep_audio, in the same order. A new option that
// affects both the run and its estimate has to be added to both functions and both bindings.
core::Result<core::Json> rife_estimate_command(const shell::AppHandle& app, PathArg input_path,
                                               OptionalCount factor, OptionalText model, OptionalNumber target_fps,
                                               OptionalText cfr_mode, OptionalText mode, OptionalText quality,
                                               OptionalText output_format, OptionalText progress_id) {
  return get_rife_frame_interpolation_estimate(
      app, {std::move(input_path.text), factor, std::move(model), target_fps, std::move(cfr_mode), std::move(mode),
            std::move(quality), std::move(output_format), std::move(progress_id)});
}

// media_type comes right after the path and moves scale to third place. There is a preview as in
// the video command, but no keep_audio.
core::Result<core::Json> realesrgan_estimate_command(const shell::AppHandle& app, PathArg input_path,
                                                     OptionalText media_type, OptionalCount scale, OptionalText mode,
                                                     OptionalText resize_mode, OptionalText output_format,
                                                     OptionalNumber preview, OptionalText progress_id) {
  return get_realesrgan_enhancement_estimate(
      app, {std::move(input_path.text), std::move(media_type), scale, std::move(mode), std::move(resize_mode),
            std::move(output_format), preview, std::move(progress_id)});
}

// Only reads the path, so a const reference is enough; the functions that move input_path.text out
// take theirs by value.
core::Result<std::string> video_thumb_command(const shell::AppHandle& app, const PathArg& path) {
  return get_video_thumb(app, path.str());
}

// Works by id alone, without app. The id is required here but optional when an estimate starts, so
// an estimate started without one cannot be named in this call.
core::Result<void> cancel_estimate_command(std::string progress_id) {
  return cancel_realesrgan_enhancement_estimate(progress_id);
}

// The engine function takes these values as separate arguments instead of one request, so nothing
// is moved out of them.
core::Result<core::Json> normalize_command(const shell::AppHandle& app, PathArg input_path, OptionalText mode,
                                           OptionalText progress_id) {
  return normalize_video_cfr_if_needed(app, input_path.text, mode, progress_id);
}

}  // namespace

// Each name belongs to the parameter at the same place after app: for the quick command, inputPath
// goes to input_path, scale to scale and keepAudio to keep_audio. Commands with no parameter
// besides app list no names.
core::Result<void> bind_media_commands(commands::CommandRegistry& registry) {
  // The braced list is evaluated in full, in order, before the loop body first runs. Every binding
  // is therefore attempted even if an early one fails, and the loop merely looks for the first
  // failure. It undoes nothing, so a caller that gets an error should not count on an untouched
  // registry.
  for (const core::Result<void>& bound : {
           bind<CommandId::get_rife_engine_status>(registry, get_rife_engine_status),
           bind<CommandId::install_rife_engine>(registry, install_rife_engine),
           bind<CommandId::get_realesrgan_engine_status>(registry, get_realesrgan_engine_status),
           bind_blocking<CommandId::install_realesrgan_engine>(registry, install_realesrgan_engine),
           bind_blocking<CommandId::ensure_video_cfr_tools>(registry, ensure_video_cfr_tools, "progressId"),
           bind<CommandId::normalize_video_cfr_if_needed>(registry, normalize_command, "inputPath", "mode",
                                                          "progressId"),
           bind_blocking<CommandId::get_video_thumb>(registry, video_thumb_command, "path"),
           bind<CommandId::run_rife_frame_interpolation>(registry, rife_command, "inputPath", "factor", "model",
                                                         "targetFps", "cfrMode", "mode", "quality", "keepAudio",
                                                         "outputFormat", "progressId"),
           bind<CommandId::run_realesrgan_video_enhancement>(registry, realesrgan_video_command, "inputPath", "scale",
                                                             "mode", "resizeMode", "keepAudio", "outputFormat",
                                                             "previewSeconds", "progressId"),
           bind_blocking<CommandId::run_realesrgan_image_enhancement>(registry, realesrgan_image_command, "inputPath",
                                                                      "scale", "mode", "resizeMode", "outputFormat",
                                                                      "progressId"),
           bind<CommandId::run_ffmpeg_quick_video_enhancement>(registry, quick_command, "inputPath", "scale",
                                                               "keepAudio", "outputFormat", "progressId"),
           bind<CommandId::get_rife_frame_interpolation_estimate>(registry, rife_estimate_command, "inputPath",
                                                                  "factor", "model", "targetFps", "cfrMode", "mode",
                                                                  "quality", "outputFormat", "progressId"),
           bind<CommandId::get_realesrgan_enhancement_estimate>(registry, realesrgan_estimate_command, "inputPath",
                                                                "mediaType", "scale", "mode", "resizeMode",
                                                                "outputFormat", "previewSeconds", "progressId"),
           bind<CommandId::cancel_realesrgan_enhancement_estimate>(registry, cancel_estimate_command, "progressId"),
       }) {
    // The list's elements are const, so the error is copied out before the list goes away.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::media
