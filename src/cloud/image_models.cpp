/*
 * Fetches the model catalog with one authenticated GET and turns the answer into a tidied record.
 * Control runs through the token, the sending, three separate failure checks and the decoding, and
 * the first fault ends it with an error text.
 */
#include "cloud/image_models.hpp"

#include <algorithm>

#include "cloud/request.hpp"
#include "cloud/service_error.hpp"
#include "cloud/session_store.hpp"
#include "core/text.hpp"

namespace velmora::cloud {

std::vector<std::string> tidy_model_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> tidy;
  tidy.reserve(ids.size());
  for (const auto& id : ids) {
    const std::string_view trimmed = core::trim_unicode(id);
    if (!trimmed.empty()) tidy.emplace_back(trimmed);
  }
  // std::unique only drops equal neighbours, so sorting must come first: " b", "a", "b" becomes
  // "a", "b".
  std::ranges::sort(tidy);
  tidy.erase(std::unique(tidy.begin(), tidy.end()), tidy.end());
  return tidy;
}

core::Result<CloudImageModelsResponse> read_image_models_answer(std::string_view body) {
  auto record = core::decode_json_text<CloudImageModelsResponse>(body);
  if (!record) return core::fail(std::string(kInvalidImageModelsText));
  record->models = tidy_model_ids(record->models);
  return record;
}

core::Result<CloudImageModelsResponse> fetch_cloud_image_models(const shell::AppHandle& app) {
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  CloudRequest request;
  request.method = "GET";
  request.path = std::string(kImageModelsPath);
  request.access_token = *token;
  request.limit = kImageModelsLimit;
  auto sent = send_cloud_request(app, request);
  if (!sent) return core::fail(transport_failure_text(request.method, sent.error()));
  // Checked before the status, so an unreadable body is reported as such even when the service
  // answered with an error status, whose text would have come from that body.
  if (sent->body_error) return core::fail(std::string(kUnreadableImageModelsPrefix) + sent->body_error->message);
  if (sent->status < 200 || sent->status > 299) return core::fail(service_error_text(sent->body, kImageModelsFailedMessage));
  return read_image_models_answer(sent->body);
}

}  // namespace velmora::cloud
