/*
 * Publishes reference images through the cloud service with the signed-in session, and deletes
 * such a share by its id. Publishing reads and encodes the images into a JSON array, posts them in
 * one request and takes the links from the answer. Each failing step is turned into a
 * ReferenceUploadError with its kind and phase, of which the caller sees only the display text.
 * The images are prepared before the token is fetched, so an unreadable one is reported even when
 * nobody is signed in.
 */
#include "cloud_uploads/cloud_shares.hpp"

#include <algorithm>

#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "cloud/transport_error.hpp"
#include "cloud_uploads/reference_media.hpp"
#include "core/base64.hpp"
#include "platform/process_tree.hpp"

namespace velmora::cloud_uploads {
namespace {

using Kind = ReferenceUploadErrorKind;
using Phase = ReferenceUploadPhase;

// The id becomes the last part of a request path. Allowing only ASCII letters, digits and '-'
// keeps '/', '.', '?' and '%' from changing what the DELETE addresses. An id such as "r2_abc" is
// refused for its underscore.
bool is_share_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::expected<core::Json, ReferenceUploadError> prepare_shared_reference_images(
    const std::vector<std::string>& sources, const platform::KeptFromChildren& kept) {
  core::Json images = core::Json::array();
  for (std::size_t position = 0; position < sources.size() && position < kMaxPublishedSources; ++position) {
    auto media = load_reference_media_bytes(sources[position], kept);
    // One source that cannot be loaded fails the whole batch; the entries built so far are
    // discarded.
    if (!media) return std::unexpected(ReferenceUploadError::of(Kind::unreadable_media, Phase::prepare));
    if (media->mime_type.size() < 6 || !media->mime_type.starts_with("image/")) {
      return std::unexpected(ReferenceUploadError::of(Kind::images_only, Phase::prepare));
    }
    core::Json entry = core::Json::object();
    // Positions count from zero and the extension carries no dot, so a first image with extension
    // "png" is named "reference-0.png".
    entry["filename"] = "reference-" + std::to_string(position) + "." + media->extension;
    entry["mime"] = media->mime_type;
    // JSON cannot carry raw bytes. Base64 writes 4 characters for every 3 bytes, so the request
    // body is about a third larger than the images.
    entry["data"] = core::base64_encode(media->bytes);
    images.push_back(std::move(entry));
  }
  return images;
}

core::Result<PublishedImageUrls> publish_oss_image_urls(const shell::AppHandle& app,
                                                        const std::vector<std::string>& sources) {
  if (sources.empty()) return core::fail("没有需要上传到 OSS 的本地参考图");
  const auto fail_with = [](ReferenceUploadError error) { return core::fail(display_text(error)); };

  // The command runs on the blocking pool already: the files are read here.
  std::expected<core::Json, ReferenceUploadError> prepared;
  try {
    prepared = prepare_shared_reference_images(sources, app.process_tree().kept());
  } catch (...) {
    return fail_with(ReferenceUploadError::of(Kind::task_aborted, Phase::prepare));
  }
  if (!prepared) return fail_with(prepared.error());

  auto token = cloud::signed_in_access_token(app);
  if (!token) return fail_with(ReferenceUploadError::of(Kind::login_required, Phase::compatible_upload));

  cloud::CloudRequest request;
  request.method = "POST";
  request.path = std::string(kReferenceSharePath);
  request.access_token = *token;
  request.body = core::Json{{"images", std::move(*prepared)}};
  request.limit = kShareCreateLimit;
  auto answer = cloud::send_cloud_request(app, request, {.operation_name = "legacy_reference_upload",
                                                 .absolute_url = std::nullopt,
                                                 .raw_body = std::nullopt,
                                                 .extra_headers = {}});
  // No answer arrived at all. The failure's category and its second-attempt flag are carried over
  // into the reported error.
  if (!answer) {
    return fail_with(ReferenceUploadError::network_failure(answer.error().category, answer.error().second_attempt,
                                                           Phase::compatible_upload));
  }
  if (answer->status < 200 || answer->status > 299) {
    return fail_with(ReferenceUploadError::status(answer->status, Phase::compatible_upload));
  }
  // The status can be a success while reading the body failed, so this needs its own test. It
  // comes after the status test, so an answer outside 200 to 299 is reported by its status even if
  // its body failed as well.
  if (answer->body_error) {
    cloud::classify_cloud_failure(app, answer->status, answer->operation, *answer->body_error);
    return fail_with(ReferenceUploadError::network_failure(cloud::classify_transport_error(*answer->body_error, false), false,
                                                           Phase::compatible_upload));
  }
  auto published = read_published_image_urls(answer->body);
  if (!published) return fail_with(ReferenceUploadError::of(Kind::invalid_response, Phase::compatible_upload));
  return std::move(*published);
}

core::Result<void> delete_oss_image_share(const shell::AppHandle& app, std::string_view share_id) {
  // Tested before the session is asked for a token, so a malformed id causes no request.
  if (!is_share_id(share_id)) return core::fail(std::string(kInvalidShareIdText));
  auto token = cloud::signed_in_access_token(app);
  if (!token) return core::fail(std::string(cloud::kLoginRequiredText));
  cloud::CloudRequest request;
  request.method = "DELETE";
  request.path = std::string(kReferenceSharePath) + "/" + std::string(share_id);
  request.access_token = *token;
  request.limit = kShareDeleteLimit;
  auto answer = cloud::send_cloud_request(app, request);
  if (!answer) return core::fail("OSS 临时参考图清理失败：" + transport_failure_text("DELETE", answer.error()));
  // Any status outside 200 to 299 is a failure, including a 404 for a share that no longer exists.
  if (answer->status < 200 || answer->status > 299) {
    return core::fail("OSS 临时参考图清理失败（" + std::to_string(answer->status) + "）");
  }
  return {};
}

}  // namespace velmora::cloud_uploads
