#pragma once
// Where the media engines live and where their results go. The engines
// folder lies in the application's local data folder (an installed program
// folder is not writable by its user), with one sub-folder per kind of
// engine and fixed package and executable names inside. Computing a path
// never touches the disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

inline constexpr std::string_view kEnginesFolder = "engines";
inline constexpr std::string_view kMediaToolsFolder = "media-tools";
inline constexpr std::string_view kFrameInterpolationFolder = "frame-interpolation";
inline constexpr std::string_view kUpscalingFolder = "upscaling";
inline constexpr std::string_view kVideoCfrFolder = "video-cfr";
inline constexpr std::string_view kVideoEnhancementFolder = "video-enhancement";
// The Linux builds of the engines (the Windows "...-windows" folders and ".exe" programs).
inline constexpr std::string_view kRifeEngineFolder = "rife-ncnn-vulkan-20221029-ubuntu";
inline constexpr std::string_view kRifeExecutable = "rife-ncnn-vulkan";
inline constexpr std::string_view kRealesrganEngineFolder = "realesrgan-ncnn-vulkan-20220424-ubuntu";
inline constexpr std::string_view kRealesrganExecutable = "realesrgan-ncnn-vulkan";

// The folder that holds "engines": the local data folder. Errors read
// "获取程序路径失败: " and the reason.
core::Result<std::filesystem::path> program_install_dir(const shell::AppHandle& app);
core::Result<std::filesystem::path> engines_dir(const shell::AppHandle& app);
core::Result<std::filesystem::path> media_tools_dir(const shell::AppHandle& app);
core::Result<std::filesystem::path> frame_interpolation_engine_dir(const shell::AppHandle& app);
core::Result<std::filesystem::path> upscaling_engine_dir(const shell::AppHandle& app);
core::Result<std::filesystem::path> ffmpeg_package_tool_path(const shell::AppHandle& app, std::string_view tool);
core::Result<std::filesystem::path> rife_engine_folder(const shell::AppHandle& app);
core::Result<std::filesystem::path> rife_exe_path(const shell::AppHandle& app);
core::Result<std::filesystem::path> realesrgan_engine_folder(const shell::AppHandle& app);
core::Result<std::filesystem::path> realesrgan_exe_path(const shell::AppHandle& app);

// "media" in the user's result directory when one is chosen, else "outputs"
// in `engine_root`; not created. The settings' error text when unreadable.
core::Result<std::filesystem::path> media_output_folder(const shell::AppHandle& app,
                                                        const std::filesystem::path& engine_root);

// The first free name among `wanted` and its numbered variants (_2 to _999).
// When every one is taken the job fails rather than overwrite the user's file.
core::Result<std::filesystem::path> unique_output_path(const std::filesystem::path& wanted);

// The stem of the user's file, cleaned for a file name; `fallback` when the
// path has none or it is not UTF-8.
std::string output_stem(const std::filesystem::path& source, std::string_view fallback);

// "<milliseconds>_<pid>": one job folder name.
std::string job_folder_name(const shell::AppHandle& app);

// The path a tool is given: absolute, so that a name beginning with "-" or
// a protocol prefix ("concat:", "http:") is read as a local file.
std::filesystem::path tool_input_path(const std::filesystem::path& path);

// The user's text as a local path: a file or asset URL turned into its
// path, anything else the text itself; then made absolute.
std::filesystem::path local_input_path(std::string_view text);

// A regular file that is not a symbolic link.
bool is_plain_file(const std::filesystem::path& path);

// A job folder removed with everything in it when the job ends, whatever the
// outcome (failures to remove are ignored).
struct RemovedFolder {
  std::filesystem::path path;
  ~RemovedFolder();
};

// The file a job is writing, removed when the job ends without `keep()`:
// a failed run leaves no empty or partial output in the user's folder.
class UnfinishedOutput {
 public:
  explicit UnfinishedOutput(std::filesystem::path path) : path_(std::move(path)) {}
  ~UnfinishedOutput();
  UnfinishedOutput(const UnfinishedOutput&) = delete;
  UnfinishedOutput& operator=(const UnfinishedOutput&) = delete;
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// The H.264 encoder takes 4:2:0 frames only with even sides. Every video
// encode ends with this filter (or a scale of its own to `even_side`): an odd
// side grows by one pixel, the scaler keeps the display aspect through the
// sample aspect ratio, and frames whose sides are even pass unchanged.
inline constexpr std::string_view kEvenFrameFilter = "scale=ceil(iw/2)*2:ceil(ih/2)*2:flags=lanczos";
// 321 -> 322, 320 -> 320; at least 2.
std::uint32_t even_side(std::uint32_t side);

// A number with `decimals` digits after the point ("%.3f").
std::string fixed(double value, int decimals);

// Half away from zero, as unsigned, saturating; negative or not finite gives 0.
std::uint64_t round_to_u64(double value);

}  // namespace velmora::media
