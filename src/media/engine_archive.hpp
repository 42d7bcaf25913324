#pragma once
// Bringing one engine ZIP of known size and SHA-256 onto disk, and
// unpacking it into an engine folder. The download tries the engine mirror,
// then the release host, each direct and/or through the user's proxy, streams
// into "download.tmp" beside the archive, checks size and digest, and only
// then moves the file into place. Extraction skips every entry whose name
// would leave the destination.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "media/progress.hpp"

namespace velmora::media {

struct EngineDownloadSource {
  std::string label;  // "COS 主源", "GitHub 备用源"
  std::string url;
};

struct EngineArchiveSpec {
  std::string label;  // "RIFE 引擎"
  std::string connecting_stage;
  std::string downloading_stage;
  std::array<EngineDownloadSource, 2> sources;
  std::uint64_t expected_size = 0;
  std::string expected_digest;  // 64 upper-case hex digits
};

inline constexpr std::chrono::seconds kEngineDownloadTimeout{1800};
inline constexpr std::chrono::seconds kEngineProxyConnectTimeout{15};
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{220};
inline constexpr std::string_view kDownloadTemporaryName = "download.tmp";

core::Result<void> download_engine_archive(const shell::AppHandle& app, const std::filesystem::path& archive,
                                           const ProgressId& id, const EngineArchiveSpec& spec);

core::Result<void> extract_engine_archive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination);

}  // namespace velmora::media
