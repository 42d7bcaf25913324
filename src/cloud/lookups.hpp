#pragma once
// Asking the service again about a submission whose answer was lost, slow or
// still running, by the client request id it was sent under (or the video
// task id): image look-ups and recoveries, video, music and canvas-layer
// look-ups, and the video task status. Each call asks the service anew;
// only image look-ups are paced.
#include <chrono>
#include <optional>
#include <string>

#include "cloud/lookup_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

// Image look-ups start at least this far apart, at most two at a time.
inline constexpr std::chrono::milliseconds kImageLookupSpacing{750};
inline constexpr std::chrono::seconds kImageRecoveryLimit{900};
inline constexpr std::chrono::seconds kVideoTaskLimit{30};

core::Result<CloudImageGenerationLookup> get_cloud_image_generation_by_request(const shell::AppHandle& app,
                                                                               const std::string& client_request_id);
core::Result<CloudImageGenerationLookup> recover_cloud_image_generation(const shell::AppHandle& app,
                                                                        const std::string& client_request_id);
core::Result<core::Json> get_cloud_video_by_request(const shell::AppHandle& app, const std::string& client_request_id);
core::Result<core::Json> get_cloud_music_generation_by_request(const shell::AppHandle& app,
                                                               const std::string& client_request_id);
core::Result<core::Json> get_cloud_canvas_layer(const shell::AppHandle& app, const std::string& request_id);
core::Result<core::Json> get_cloud_video_status(const shell::AppHandle& app, const std::string& task_id,
                                                const std::optional<std::string>& client_request_id);

// The wait a retry-after header asks for, in milliseconds: visible ASCII,
// trimmed, an optional leading '+', then decimal digits fitting 64 bits.
std::optional<std::uint64_t> retry_after_millis(std::string_view header);

}  // namespace velmora::cloud
