/*
 * Enhances one image by converting it to a bounded PNG, running Real-ESRGAN on that at a fixed 4x,
 * and converting the engine's output to the requested size and format. The size functions decide
 * both ends of this path: what the engine may be fed and what the user receives. Each job works in
 * its own folder, which is removed whether the job succeeds or fails. Tool and decoder errors are
 * mapped to user messages that name the failed stage.
 */
#include "media/realesrgan_image.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/engine_install.hpp"
#include "media/progress.hpp"
#include "media/realesrgan_video.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

// Gives each job of this process a different folder suffix, even when several start at once on
// different threads.
std::atomic<std::uint64_t> job_counter{0};

// The factor of fit_image_size, before the 0.999 rule.
double fit_factor(ImageDimensions size, double side_limit, double pixel_limit) {
  const double w = size.width, h = size.height;
  // The stricter of the two limits wins. For 8000x6000 with limits 4096 and 16 million, the side
  // gives 0.512 and the pixels 0.577, so 0.512 is used and the result is 4096x3072.
  double f = std::min(side_limit / std::max(w, h), std::sqrt(pixel_limit / (w * h)));
  if (std::isnan(f)) f = side_limit / std::max(w, h);
  // Capping at 1 means an image is only ever shrunk to fit, never enlarged.
  return std::min(f, 1.0);
}

ImageDimensions scaled(ImageDimensions size, double f) {
  // A factor this close to 1 isn't worth a resize, so the limits are slightly soft: 4100x1000
  // against a side limit of 4096 gives 0.99902 and stays as it is.
  if (f >= 0.999) return size;
  auto side = [f](std::uint32_t v) {
    // Rounding down keeps the result within the limits, while the lower bound stops a thin image
    // from losing a side: 10000x1 at 0.4096 becomes 4096x1, not 4096x0.
    return static_cast<std::uint32_t>(std::clamp(std::floor(v * f), 1.0, 4294967295.0));
  };
  return {side(size.width), side(size.height)};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched words
  // can't loop forever. The searched text must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string image_output_format_or_png(const std::optional<std::string>& text) {
  if (!text) return "png";
  const std::string format = core::ascii_lower(core::trim_unicode(*text));
  if (format == "jpeg" || format == "jpg") return "jpg";
  // Unknown names fall back to png instead of failing the request.
  return format == "webp" ? "webp" : "png";
}

ImageDimensions fit_image_size(ImageDimensions size, double side_limit, double pixel_limit) {
  return scaled(size, fit_factor(size, side_limit, pixel_limit));
}

core::Result<ImageDimensions> enhanced_target_size(ImageDimensions source, std::string_view resize_mode,
                                                   std::uint32_t scale) {
  if (resize_mode == "keep") {
    // The scale plays no part in this mode; a zero side is raised to 1 so that the fit never
    // divides by zero.
    return fit_image_size({std::max(source.width, 1u), std::max(source.height, 1u)}, 4096, 16'000'000);
  }
  // Multiplying in 64 bits lets an overflow be seen and refused before the sides are narrowed to
  // 32 bits. A zero side or scale is refused by the same check.
  const std::uint64_t w = std::uint64_t{source.width} * scale, h = std::uint64_t{source.height} * scale;
  if (w == 0 || h == 0 || w > 4294967295u || h > 4294967295u) return core::fail("enhanced image size is too large");
  return fit_image_size({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}, 4096, 16'000'000);
}

ImageDimensions engine_input_size(ImageDimensions source) {
  const ImageDimensions base{std::max(source.width, 1u), std::max(source.height, 1u)};
  const double w = base.width, h = base.height;
  // The limits apply to the engine's 4x output, hence the 4 per side and 16 for the area. A
  // 4000x3000 source gives 0.512 by side and 0.5 by pixels, so it goes in as 2000x1500 and comes
  // out as 8000x6000, exactly 48 million pixels.
  double f = std::min(8192.0 / (4 * std::max(w, h)), std::sqrt(48'000'000.0 / (16 * w * h)));
  if (std::isnan(f)) f = 8192.0 / (4 * std::max(w, h));
  return scaled(base, std::min(f, 1.0));
}

std::string engine_failure_message(std::string_view failure) {
  const std::string text = core::ascii_lower(failure);
  auto has = [&text](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&text](std::string_view w) { return text.find(w) != std::string::npos; });
  };
  std::string_view message = "本地引擎执行失败，请检查引擎安装和显卡驱动后重试";
  // The order matters because a message can match several groups. A Vulkan allocation failure
  // contains both "allocate" and "vulkan" and is reported as a memory problem, since that group is
  // tested first. The Chinese word matches the timeout text of run_engine_with_limit.
  if (has({"超时", "timed out", "timeout"})) {
    message = "增强超时，请缩小图片或关闭占用显卡的程序后重试";
  } else if (has({"out of memory", "allocate", "oom"})) {
    message = "显存或内存不足，请缩小图片或关闭占用显卡的程序后重试";
  } else if (has({"vulkan", "gpu"})) {
    message = "显卡初始化或计算失败，请检查显卡驱动后重试";
  }
  return "图片增强[引擎执行]：" + std::string(message);
}

std::string engine_output_error(std::string_view text) {
  // Errors marked as belonging to the save step already tell the user what went wrong and pass
  // through unchanged; all others are taken as unreadable engine output.
  if (text.find("[保存结果]") != std::string_view::npos) return std::string(text);
  return "图片增强[引擎输出]：无法解码引擎输出，请重试或重新安装引擎";
}

core::Result<std::string> run_engine_with_limit(platform::ProcessTree& tree, const ToolCommand& command,
                                                std::string_view label,
                                                std::chrono::milliseconds limit) {
  auto tool = RunningTool::start(tree, command);
  if (!tool) return core::fail(start_failure(label, tool.error()));
  const core::Stopwatch started;
  for (;;) {
    auto finished = (*tool)->poll();
    if (!finished) {
      (*tool)->kill();
      return core::fail(std::string(label) + " 执行失败: " + finished.error());
    }
    // Testing for completion before the limit means a tool that ended during the last sleep still
    // delivers its result, even if the limit has passed meanwhile. In turn, a running tool can
    // exceed the limit by about one poll interval.
    if (*finished) return tool_output_result(label, **finished);
    if (started.elapsed() >= limit) {
      (*tool)->kill();
      return core::fail(std::string(label) + " 超时");
    }
    std::this_thread::sleep_for(kEnginePollInterval);
  }
}

core::Result<core::Json> image_enhancement_job(const shell::AppHandle& app, const ImageEnhancementRequest& request) {
  const std::uint32_t scale = enhancement_scale(request.scale);
  const std::string kind = enhancement_model_or_general(request.mode);
  const std::string resize_mode = enhancement_mode_or_upscale(request.resize_mode);
  const std::string format = image_output_format_or_png(request.output_format);
  const ProgressId& id = request.progress_id;
  const fs::path source = local_input_path(request.input_path);

  // The source is the user's pick; what the engine writes is a child's.
  const platform::KeptFromChildren& kept = app.process_tree().kept();
  auto dimensions = read_image_dimensions(source, kept);
  VELMORA_TRY(dimensions);
  auto root = upscaling_engine_dir(app);
  if (!root) return core::fail("图片增强[准备目录]：无法访问本地引擎目录");
  auto output_folder = media_output_folder(app, *root);
  VELMORA_TRY(output_folder);
  std::error_code ec;
  fs::create_directories(*root / "_work", ec);
  if (ec) return core::fail("图片增强[准备目录]：无法创建工作目录，请检查写入权限");
  fs::create_directories(*output_folder, ec);
  if (ec) return core::fail("图片增强[准备目录]：无法创建输出目录，请检查写入权限");
  const fs::path job = *root / "_work" / (job_folder_name(app) + "_" + std::to_string(job_counter.fetch_add(1)));
  fs::create_directory(job, ec);
  if (ec) return core::fail("图片增强[准备目录]：无法创建临时目录，请检查写入权限");

  // Lives outside the pipeline so that the cleanup can see it. It stays empty until a path has
  // been chosen, so an earlier failure deletes nothing from the output folder.
  std::optional<fs::path> output;
  // Wrapping the steps in a lambda lets any of them return early and still pass through the
  // cleanup below it.
  auto pipeline = [&]() -> core::Result<core::Json> {
    auto target = enhanced_target_size(*dimensions, resize_mode, scale);
    VELMORA_TRY(target);
    // This size bounds the engine's workload and is independent of the target, which fixes the
    // size of the final file.
    const ImageDimensions input_size = engine_input_size(*dimensions);
    emit_rife_engine_progress(app, id, "preparing-image-input", "识别并准备原图", 0, 0);
    const fs::path prepared = job / "source_input.png";
    if (auto converted = convert_image_file(source, kept, prepared, input_size.width, input_size.height, "png");
        !converted) {
      // The converter words its errors for saving a result. Here it writes the temporary input, so
      // the stage tag and the file name in the message are swapped to match.
      return core::fail(replace_all(replace_all(converted.error(), "[保存结果]", "[准备输入]"), "输出文件", "临时输入文件"));
    }
    auto status = download_realesrgan_engine(app, id);
    if (!status) return core::fail("图片增强[引擎准备]：无法安装或读取 Real-ESRGAN 引擎，请检查网络和写入权限后重试");
    auto exe = realesrgan_exe_path(app);
    auto engine_folder = realesrgan_engine_folder(app);
    if (!exe || !engine_folder || !is_plain_file(*exe)) {
      return core::fail("图片增强[引擎准备]：Real-ESRGAN 引擎不可用，请重新安装引擎");
    }
    auto reserved = unique_output_path(*output_folder / (output_stem(source, "image") + "_realesrgan_" +
                                                         std::to_string(scale) + "x_" + resize_mode + "." + format));
    VELMORA_TRY(reserved);
    output = *reserved;
    emit_rife_engine_progress(app, id, "enhancing-image", "Real-ESRGAN 增强图片", 0, 0);
    const fs::path enhanced = job / "enhanced_4x.png";
    // The engine runs at 4x whatever scale was asked for, and the later conversion brings the
    // image to its target. A 1000x800 source at scale 2 becomes 4000x3200 here and is then reduced
    // to 2000x1600.
    auto ran = run_engine_with_limit(app.process_tree(),
        ToolCommand{*exe,
                    {"-i", prepared.string(), "-o", enhanced.string(), "-n", realesrgan_model(kind), "-s", "4", "-t",
                     "256", "-f", "png"},
                    *engine_folder,
                    {job}},
        "Real-ESRGAN 图片增强", kImageEngineTimeLimit);
    if (!ran) return core::fail(engine_failure_message(ran.error()));
    // A successful exit alone isn't accepted as proof of an image; the file must exist before it
    // is converted.
    if (!is_plain_file(enhanced)) return core::fail("图片增强[引擎输出]：引擎未生成有效图片，请重试或检查显卡驱动");
    if (auto converted = convert_image_file(enhanced, kept, *output, target->width, target->height, format);
        !converted) {
      return core::fail(engine_output_error(converted.error()));
    }
    // Reading the saved file back checks that it is a usable image and supplies the width and
    // height reported to the caller.
    auto written = read_image_dimensions(*output, kept);
    if (!written) return core::fail("图片增强[校验结果]：输出图片无效，请重新增强");
    emit_rife_engine_progress(app, id, "realesrgan-image-ready", "图片增强完成", 1, 1);
    EnhancementResult result;
    result.output_path = storage::display_path_string(*output);
    result.engine_dir = status->engine_dir;
    result.scale = scale;
    result.mode = kind;
    result.resize_mode = resize_mode;
    result.output_format = format;
    result.width = written->width;
    result.height = written->height;
    return enhancement_result_json(result);
  };
  auto result = pipeline();
  // Removes a partial or invalid output after a failure. The error codes of both removals are
  // ignored, so a cleanup problem never replaces the job's own result.
  if (!result && output) fs::remove(*output, ec);
  fs::remove_all(job, ec);
  return result;
}

}  // namespace velmora::media
