/*
 * Runs one cloud image generation from the front end's request to the decoded answer.
 * run_cloud_image_generation checks the texts, normalises the references and the mask, obtains the
 * access token and then posts the request. It owns its copy of the request and rewrites the images
 * in place, so later steps see the form that is sent. The instants taken between the steps feed
 * one timing report, written for a failed sending as well as a successful one; a run refused
 * before the sending leaves no report.
 */
#include "cloud/image_generation.hpp"

#include <iostream>
#include <string>

#include "cloud/generation_ids.hpp"
#include "cloud/reference_sources.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/logs.hpp"

namespace velmora::cloud {

namespace {

using Instant = std::chrono::steady_clock::time_point;

// The instants of one run, measured on the application's monotonic clock.
struct ImageRunTimes {
  // The instants are taken in this order, and each gap between neighbours is one reported phase;
  // the request phase runs from token_ready to the report.
  Instant start;
  Instant references_done;
  Instant token_ready;
};

std::int64_t whole_millis(Instant from, Instant to) {
  // The cast cuts off fractions, so 1.9 ms counts as 1 and the phases may add up to slightly less
  // than the total.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// RFC 3339 in UTC with "+00:00" and only the fraction digits the time needs.
std::string timing_stamp(std::int64_t unix_millis) {
  std::string stamp = core::format_rfc3339_utc_seconds(unix_millis);
  if (const auto millis = unix_millis % 1000; millis > 0) {
    // Adding 1000 keeps the leading zeros: 45 becomes "1045" and then "045", so the stamp gets
    // ".045" in front of its "+00:00". A whole second gets no fraction.
    std::string fraction = std::to_string(millis + 1000).substr(1);
    stamp.insert(stamp.size() - std::string_view("+00:00").size(), "." + fraction);
  }
  return stamp;
}

void report_image_timing(const shell::AppHandle& app, const std::string& client_request_id, const ImageRunTimes& times,
                         bool succeeded) {
  const core::Clock& clock = app.clock();
  const std::int64_t reference_ms = whole_millis(times.start, times.references_done);
  const std::int64_t token_ms = whole_millis(times.references_done, times.token_ready);
  Instant now = clock.now_monotonic();
  std::cerr << "[cloud_image_command_timing] clientRequestId=" << client_request_id
            << " referenceNormalizeMs=" << reference_ms << " tokenMs=" << token_ms
            << " requestMs=" << whole_millis(times.token_ready, now) << " totalMs=" << whole_millis(times.start, now)
            << '\n';
  // The clock is read again, so requestMs and totalMs in the record can be a little larger than in
  // the line on stderr.
  now = clock.now_monotonic();
  // Keys in ascending byte order, as the log's readers expect.
  core::Json record = {
      {"at", timing_stamp(clock.now_unix_millis())},
      {"label", "cloudImageCommand"},
      {"value",
       {{"clientRequestId", client_request_id},
        {"referenceNormalizeMs", reference_ms},
        {"requestMs", whole_millis(times.token_ready, now)},
        {"succeeded", succeeded},
        {"tokenMs", token_ms},
        {"totalMs", whole_millis(times.start, now)}}},
  };
  // A timing record that cannot be written never changes the run's outcome.
  (void)storage::append_json_log_line(shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                      storage::kCanvasImageTimingLog, record);
}

core::Result<void> check_image_texts(const CloudImageGenerationRequest& request) {
  auto id = accept_request_id(request.client_request_id, kImageSubmissionIdRule);
  // Here and below, the trimmed forms serve only the checks; the request itself is left unchanged.
  VELMORA_TRY(id);
  const std::string_view model = core::trim_unicode(request.model);
  if (model.empty()) return core::fail("invalid_request: 生图模型为空");
  if (model.size() > kMaxModelBytes) return core::fail("invalid_request: 生图模型名称过长");
  const std::string_view prompt = core::trim_unicode(request.prompt);
  if (prompt.empty()) return core::fail("invalid_request: 生图提示词为空");
  // The limit counts UTF-8 bytes, not characters: a common Chinese character takes 3, so 20000 of
  // them make 60000 bytes and exceed the 50000 named in the message.
  if (prompt.size() > kMaxPromptBytes) {
    return core::fail("invalid_request: 生图提示词过长（UTF-8 " + std::to_string(prompt.size()) + " / 50000 字节）");
  }
  // Zero references are allowed, which is generation from the prompt alone; a count of zero is
  // not.
  if (request.count < 1 || request.count > kMaxImageCount || request.input_images.size() > kMaxReferenceImages) {
    return core::fail("invalid_request: 生图数量或参考图数量无效");
  }
  return {};
}

// The references and the mask as they will be sent.
core::Result<void> normalise_image_sources(CloudImageGenerationRequest& request,
                                           const platform::KeptFromChildren& kept) {
  // The list is moved out and put back only on success, so after a failure the request must not be
  // used further.
  auto images = check_generation_reference_source(std::move(request.input_images), kept);
  VELMORA_TRY(images);
  request.input_images = std::move(*images);
  if (!request.mask_image) return {};
  if (request.input_images.empty()) return core::fail("invalid_request: Mask 编辑必须同时提供基础图片");
  // A PNG data URL is already in its sendable form (normalising returns it
  // unchanged or fails on its Base64): the mask checks judge it, so a bad
  // payload is reported as the mask's, not as reference image 1's.
  std::string mask(core::trim_unicode(*request.mask_image));
  if (!mask.starts_with(kPngDataUrlPrefix)) {
    // The mask goes through the reference check as a list of one, which is why the result is taken
    // from the front.
    auto normalised = check_generation_reference_source({*request.mask_image}, kept);
    VELMORA_TRY(normalised);
    mask = std::move(normalised->front());
  }
  auto readable = check_mask_image(mask);
  VELMORA_TRY(readable);
  // Stored only after check_mask_image has accepted it, so a request that leaves here with a mask
  // holds the checked form.
  request.mask_image = std::move(mask);
  return {};
}

core::Result<CloudImageGenerationResult> send_image_generation(const shell::AppHandle& app,
                                                               const CloudImageGenerationRequest& request,
                                                               const std::string& token) {
  auto answer = execute_cloud_post(app, kImageGenerationPath, token, core::encode_json(request), kImageGenerationLimit);
  VELMORA_TRY(answer);
  auto result = core::decode_json<CloudImageGenerationResult>(*answer);
  if (!result) return core::fail(invalid_cloud_answer_text());
  // A mask needs an explicit confirmation in the answer. Without it the run fails even though
  // images came back, because the edit may have ignored the mask.
  if (request.mask_image && result->mask_applied != true) return core::fail(std::string(kMaskUnconfirmedText));
  return result;
}

}  // namespace

core::Result<CloudImageGenerationResult> run_cloud_image_generation(const shell::AppHandle& app,
                                                                    CloudImageGenerationRequest request) {
  ImageRunTimes times;
  times.start = app.clock().now_monotonic();
  // The text and count checks come first, so a request they refuse costs no image work and no
  // token.
  auto checked = check_image_texts(request);
  VELMORA_TRY(checked);
  auto normalised = normalise_image_sources(request, app.process_tree().kept());
  VELMORA_TRY(normalised);
  times.references_done = app.clock().now_monotonic();
  for (const auto& image : request.input_images) {
    // Measured after normalising, on the text that will be sent, so the limit applies to the
    // encoded data and not to the size of the original source.
    if (image.size() > kMaxReferenceImageBytes) return core::fail("invalid_request: 单张参考图数据过大");
  }
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  times.token_ready = app.clock().now_monotonic();
  auto result = send_image_generation(app, request, *token);
  // Reached only once all three instants are set. `succeeded` is also false for an answer that
  // arrived but could not be decoded or did not confirm the mask.
  report_image_timing(app, request.client_request_id, times, result.has_value());
  return result;
}

}  // namespace velmora::cloud
