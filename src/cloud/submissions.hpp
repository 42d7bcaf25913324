#pragma once
// The other generation submissions: a video job, a canvas-layer operation
// and a music generation, each one POST under the caller's client request
// id, and the canvas-layer section of the service's catalog. A lost answer is
// looked up by that id (lookups.hpp), never submitted again from here.
#include <chrono>
#include <string>
#include <string_view>

#include "cloud/canvas_layer_records.hpp"
#include "cloud/video_generation_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

inline constexpr std::chrono::seconds kVideoGenerationLimit{60};
inline constexpr std::chrono::seconds kCanvasLayerLimit{1020};
inline constexpr std::chrono::seconds kMusicGenerationLimit{900};
inline constexpr std::size_t kMaxVideoCount = 16;
inline constexpr std::size_t kMaxReferenceMedia = 8;

core::Result<CloudVideoGenerationResult> run_cloud_video_generation(const shell::AppHandle& app,
                                                                    CloudVideoGenerationRequest request);
core::Result<core::Json> submit_cloud_canvas_layer(const shell::AppHandle& app, const CloudCanvasLayerRequest& request);
core::Result<core::Json> generate_cloud_music(const shell::AppHandle& app, const CloudMusicGenerationRequest& request);
core::Result<core::Json> cloud_canvas_layer_catalog(const shell::AppHandle& app);

// The answer of a music submission that could not be sent because the
// session failed with `session_error`: "music_not_submitted: 音乐请求尚未发送
// （{code}），请检查网络或账号状态后重试" with the failure's code when it is one
// the front end knows, else "cloud_unavailable".
std::string music_not_sent_text(std::string_view session_error);

}  // namespace velmora::cloud
