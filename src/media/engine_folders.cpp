/*
 * Builds the paths of the engine programs and of the files a job reads and writes, and holds small
 * helpers for cleanup and numbers. Engine paths grow step by step: the local data folder,
 * "engines", one folder per kind, then package and program; an error in an earlier step ends the
 * chain. The two guard types delete in their destructors, so a job must keep them alive until its
 * work is done and call `keep()` only once its output is complete.
 */
#include "media/engine_folders.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text.hpp"
#include "platform/program_names.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/result_directories.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

core::Result<fs::path> program_install_dir(const shell::AppHandle& app) {
  auto folder = shell::local_data_folder(app);
  if (!folder) return core::fail("获取程序路径失败: " + folder.error());
  if (folder->empty()) return core::fail("获取程序安装目录失败");
  return std::move(*folder);
}

core::Result<fs::path> engines_dir(const shell::AppHandle& app) {
  auto root = program_install_dir(app);
  VELMORA_TRY(root);
  return *root / kEnginesFolder;
}

namespace {
core::Result<fs::path> engines_sub(const shell::AppHandle& app, std::string_view name) {
  auto root = engines_dir(app);
  VELMORA_TRY(root);
  return *root / name;
}
}  // namespace

core::Result<fs::path> media_tools_dir(const shell::AppHandle& app) { return engines_sub(app, kMediaToolsFolder); }
core::Result<fs::path> frame_interpolation_engine_dir(const shell::AppHandle& app) {
  return engines_sub(app, kFrameInterpolationFolder);
}
core::Result<fs::path> upscaling_engine_dir(const shell::AppHandle& app) { return engines_sub(app, kUpscalingFolder); }

core::Result<fs::path> ffmpeg_package_tool_path(const shell::AppHandle& app, std::string_view tool) {
  auto root = media_tools_dir(app);
  VELMORA_TRY(root);
  return *root / platform::kFfmpegPackageFolder / "bin" / tool;
}

core::Result<fs::path> rife_engine_folder(const shell::AppHandle& app) {
  auto root = frame_interpolation_engine_dir(app);
  VELMORA_TRY(root);
  return *root / kRifeEngineFolder;
}
core::Result<fs::path> rife_exe_path(const shell::AppHandle& app) {
  auto folder = rife_engine_folder(app);
  VELMORA_TRY(folder);
  return *folder / kRifeExecutable;
}
core::Result<fs::path> realesrgan_engine_folder(const shell::AppHandle& app) {
  auto root = upscaling_engine_dir(app);
  VELMORA_TRY(root);
  return *root / kRealesrganEngineFolder;
}
core::Result<fs::path> realesrgan_exe_path(const shell::AppHandle& app) {
  auto folder = realesrgan_engine_folder(app);
  VELMORA_TRY(folder);
  return *folder / kRealesrganExecutable;
}

core::Result<fs::path> media_output_folder(const shell::AppHandle& app, const fs::path& engine_root) {
  auto chosen =
      storage::configured_result_dir(shell::resolve_app_data_dir(app), app.process_tree().kept(), app.random());
  VELMORA_TRY(chosen);
  // The result wraps an optional: the first star opens the result, the second the optional. Having
  // no chosen directory is a normal case, not an error.
  if (*chosen) return **chosen / "media";
  return engine_root / "outputs";
}

core::Result<fs::path> unique_output_path(const fs::path& wanted) {
  fs::path free = storage::next_free_numbered_path(wanted);
  // The search hands back a path even when it finds no free one, so the name is tested once more
  // here.
  if (storage::name_is_taken(free)) {
    return core::fail("输出文件名已全部被占用（_2 到 _999），请清理输出目录后重试: " +
                      storage::display_path_string(wanted));
  }
  return free;
}

std::string output_stem(const fs::path& source, std::string_view fallback) {
  const std::string stem = source.stem().string();
  if (stem.empty() || !core::is_valid_utf8(stem)) return std::string(fallback);
  return storage::sanitize_file_name(stem);
}

std::string job_folder_name(const shell::AppHandle& app) {
  // A clock before 1970 is raised to 0, so the name never starts with a minus sign.
  return std::to_string(std::max<std::int64_t>(app.clock().now_unix_millis(), 0)) + "_" + std::to_string(::getpid());
}

fs::path tool_input_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // When this fails, `path` is joined to the current directory; joining an already absolute path
  // gives that path unchanged.
  return ec ? fs::current_path(ec) / path : absolute;
}

fs::path local_input_path(std::string_view text) {
  auto converted = storage::file_or_asset_url_to_path(text);
  return tool_input_path(converted ? *converted : fs::path(std::string(text)));
}

bool is_plain_file(const fs::path& path) { return storage::is_plain_regular_file(path); }

RemovedFolder::~RemovedFolder() {
  std::error_code ignored;
  // An unset path means there is nothing to delete. The error_code form is used because an
  // exception leaving a destructor would end the program.
  if (!path.empty()) fs::remove_all(path, ignored);
}

UnfinishedOutput::~UnfinishedOutput() {
  std::error_code ignored;
  if (!kept_) fs::remove(path_, ignored);
}

std::uint32_t even_side(std::uint32_t side) {
  if (side < 2) return 2;
  // UINT32_MAX is odd and adding 1 would wrap it to 0, so it goes down to 4294967294 instead.
  return side % 2 == 0 ? side : side == UINT32_MAX ? side - 1 : side + 1;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::uint64_t round_to_u64(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  const double rounded = std::round(value);
  // The bound is 2^64, which a double holds exactly, while the largest 64-bit integer has no exact
  // double. Casting a value at or above it would be undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace velmora::media
