#include "cloud/submissions.hpp"

#include <algorithm>
#include <array>

#include "cloud/generation_ids.hpp"
#include "cloud/image_generation.hpp"
#include "cloud/records.hpp"
#include "cloud/reference_sources.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"

namespace velmora::cloud {

namespace {

constexpr std::string_view kVideoGenerationPath = "/v1/ai/videos";
constexpr std::string_view kCanvasLayerPath = "/v1/ai/canvas-layers";
constexpr std::string_view kCatalogPath = "/v1/ai/catalog";

// The session codes a music failure passes on as they are.
constexpr std::array<std::string_view, 10> kMusicSessionCodes{
    "forbidden",           "unauthorized",          "account_disabled",       "cloud_unavailable",
    "cloud_account_busy",  "cloud_request_failed",  "cloud_account_changed",  "cloud_invalid_request",
    "cloud_account_required", "cloud_invalid_response"};

core::Result<void> check_video_request(const CloudVideoGenerationRequest& request) {
  auto id = accept_request_id(request.client_request_id, kVideoRequestIdRule);
  VELMORA_TRY(id);
  const std::size_t model = core::trim_unicode(request.model).size();
  const std::size_t prompt = core::trim_unicode(request.prompt).size();
  if (model < 1 || model > kMaxModelBytes || prompt < 1 || prompt > kMaxPromptBytes) {
    return core::fail("invalid_request: 视频模型或提示词无效");
  }
  if (request.count < 1 || request.count > kMaxVideoCount || request.input_images.size() > kMaxReferenceImages ||
      request.input_videos.size() > kMaxReferenceMedia || request.input_audios.size() > kMaxReferenceMedia) {
    return core::fail("invalid_request: 视频数量或参考素材数量无效");
  }
  return {};
}

}  // namespace

std::string music_not_sent_text(std::string_view session_error) {
  const auto colon = session_error.find(':');
  std::string_view code = "cloud_unavailable";
  if (colon != std::string_view::npos &&
      std::ranges::find(kMusicSessionCodes, session_error.substr(0, colon)) != kMusicSessionCodes.end()) {
    code = session_error.substr(0, colon);
  }
  return "music_not_submitted: 音乐请求尚未发送（" + std::string(code) + "），请检查网络或账号状态后重试";
}

core::Result<CloudVideoGenerationResult> run_cloud_video_generation(const shell::AppHandle& app,
                                                                    CloudVideoGenerationRequest request) {
  auto checked = check_video_request(request);
  VELMORA_TRY(checked);
  auto images = check_generation_reference_source(std::move(request.input_images), app.process_tree().kept());
  VELMORA_TRY(images);
  request.input_images = std::move(*images);
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  auto answer = execute_cloud_post(app, kVideoGenerationPath, *token, core::encode_json(request), kVideoGenerationLimit);
  VELMORA_TRY(answer);
  auto result = core::decode_json<CloudVideoGenerationResult>(*answer);
  if (!result) return core::fail(invalid_cloud_answer_text());
  return result;
}

core::Result<core::Json> submit_cloud_canvas_layer(const shell::AppHandle& app, const CloudCanvasLayerRequest& request) {
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  auto answer = execute_cloud_post(app, kCanvasLayerPath, *token, core::encode_json(request), kCanvasLayerLimit);
  VELMORA_TRY(answer);
  // The page gets the service's value with every object's keys in ascending order.
  return with_ascending_keys(*answer);
}

core::Result<core::Json> generate_cloud_music(const shell::AppHandle& app, const CloudMusicGenerationRequest& request) {
  auto token = signed_in_access_token(app);
  if (!token) return core::fail(music_not_sent_text(token.error()));
  return execute_cloud_post(app, kMusicSubmissionPath, *token, core::encode_json(request), kMusicGenerationLimit);
}

core::Result<core::Json> cloud_canvas_layer_catalog(const shell::AppHandle& app) {
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  auto catalog = execute_cloud_get(app, kCatalogPath, *token);
  VELMORA_TRY(catalog);
  const core::Json* layers = core::json_find(*catalog, "canvasLayers");
  return layers != nullptr ? *layers : core::Json();
}

}  // namespace velmora::cloud
