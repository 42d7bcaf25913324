#pragma once
// Installing the three outside tool sets on demand (the FFmpeg tools, the
// RIFE and Real-ESRGAN engines) into their engine folders, and their status.
// An installation: reuse a downloaded archive whose digest matches, else
// download it; verify; remove an incomplete old engine folder; unpack;
// delete the archive; check that the executables now exist.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "media/engine_archive.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::media {

// Where the engine archives are published: the mirror's base URL and the
// release host's repository URL. Settings of the build; development runs
// and tests point them elsewhere through these variables (https, or http on
// a loopback host only).
inline constexpr std::string_view kEngineMirrorVariable = "VELMORA_ENGINE_MIRROR_BASE";
inline constexpr std::string_view kEngineReleaseVariable = "VELMORA_ENGINE_RELEASE_BASE";
// Expected archives other than the published ones ("rife=SIZE:SHA256,..."),
// honoured only while the mirror is a loopback address, so that no setting
// can make a user's run accept an archive the build does not name.
inline constexpr std::string_view kEnginePinsVariable = "VELMORA_ENGINE_ARCHIVE_PINS";
inline constexpr std::string_view kDefaultEngineMirror = "https://velmora-engines-1300000000.cos.ap-shanghai.myqcloud.com";
inline constexpr std::string_view kDefaultEngineRelease = "https://github.com/velmora-app/velmora";

enum class EngineKind { ffmpeg_tools, rife, realesrgan };

struct EngineArchive {
  EngineArchiveSpec spec;
  std::string file_name;  // the archive's file name on both hosts
  std::string version;    // "" for the FFmpeg tools
};

EngineArchive engine_archive(const shell::AppHandle& app, EngineKind kind);

struct FfmpegToolPaths {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

struct EngineInstallStatus {
  bool installed = false;
  std::string version;
  std::string install_dir;
  std::string engine_dir;
  std::string exe_path;
  std::string asset_url;
  std::string zip_sha256;
  std::uint64_t zip_size = 0;
};
core::Json engine_status_json(const EngineInstallStatus& status);

std::optional<std::filesystem::path> find_tool_on_path(platform::ProcessTree& tree, std::string_view tool);
core::Result<FfmpegToolPaths> ensure_ffmpeg_tools(const shell::AppHandle& app, const ProgressId& id);

core::Result<EngineInstallStatus> rife_engine_status(const shell::AppHandle& app);
core::Result<EngineInstallStatus> realesrgan_engine_status(const shell::AppHandle& app);
core::Result<EngineInstallStatus> download_rife_engine(const shell::AppHandle& app, const ProgressId& id);
core::Result<EngineInstallStatus> download_realesrgan_engine(const shell::AppHandle& app, const ProgressId& id);

}  // namespace velmora::media
