/*
 * Looks up earlier submissions by putting a checked id into a service path, adding the signed-in
 * user's token and sending one request. The id is checked first, so a bad one costs neither a
 * token read nor a request. Image look-ups also pass through pacing state shared by the whole
 * application: they take a slot, claim a start time, wait, and only then read the token. Image
 * answers are decoded into a typed record, while video, music and canvas-layer answers go back as
 * plain JSON.
 */
#include "cloud/lookups.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <semaphore>

#include "cloud/request.hpp"
#include "cloud/generation_ids.hpp"
#include "cloud/service_error.hpp"
#include "cloud/session_store.hpp"
#include "commands/blocking_steps.hpp"
#include "core/json/parse.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"

namespace velmora::cloud {

namespace {

// Each prefix ends in a slash because the id segment is appended directly.
constexpr std::string_view kImageLookupPath = "/v1/ai/images/generations/by-request/";
constexpr std::string_view kVideoLookupPath = "/v1/ai/videos/by-request/";
constexpr std::string_view kMusicLookupPath = "/v1/ai/music/generations/by-request/";
constexpr std::string_view kCanvasLayerLookupPath = "/v1/ai/canvas-layers/by-request/";
constexpr std::string_view kVideoTaskPath = "/v1/ai/videos/";

// The pacing of one application's image look-ups: two slots, handed out in
// arrival order, and the earliest moment the next look-up may start.
struct ImageLookupPacing {
  // Starting from the creation time lets the first look-up go without a wait.
  explicit ImageLookupPacing(std::chrono::steady_clock::time_point created) : next_start(created) {}
  std::counting_semaphore<2> slots{2};
  std::mutex mutex;
  std::chrono::steady_clock::time_point next_start;
};

ImageLookupPacing& image_lookup_pacing(const shell::AppHandle& app) {
  if (auto* pacing = app.try_state<ImageLookupPacing>()) return *pacing;
  // Two first look-ups may race to create it; the loser uses the winner's.
  (void)app.manage(std::make_unique<ImageLookupPacing>(app.clock().now_monotonic()));
  return *app.try_state<ImageLookupPacing>();
}

// Holds one slot for its lifetime: the constructor blocks until one is free and the destructor
// gives it back, also on an early error return. Copying is deleted because a second destructor
// would release a slot that was never taken.
class LookupSlot {
 public:
  explicit LookupSlot(ImageLookupPacing& pacing) : pacing_(pacing) { pacing_.slots.acquire(); }
  ~LookupSlot() { pacing_.slots.release(); }
  LookupSlot(const LookupSlot&) = delete;
  LookupSlot& operator=(const LookupSlot&) = delete;

 private:
  ImageLookupPacing& pacing_;
};

// Claims the next start time under the lock, then waits for it outside it.
void wait_for_lookup_turn(const shell::AppHandle& app, ImageLookupPacing& pacing) {
  const auto now = app.clock().now_monotonic();
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard lock(pacing.mutex);
    // For example, with next_start at 0 ms, a call at 0 starts at once and moves it to 750; a call
    // at 100 then claims 750, waits about 650 ms and moves it to 1500. After a long idle spell max
    // picks now, so unused time does not add up to a burst.
    start = std::max(now, pacing.next_start);
    pacing.next_start = start + kImageLookupSpacing;
  }
  // The clock is read again since taking the lock may have used up part of the wait.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(start - app.clock().now_monotonic());
  if (wait.count() > 0) commands::pause_on_app_clock(app, wait);
}

core::Result<CloudImageGenerationLookup> read_lookup(core::Result<core::Json> answer) {
  VELMORA_TRY(answer);
  auto lookup = core::decode_json<CloudImageGenerationLookup>(*answer);
  // A failed request keeps its own error text; only a decoding fault is replaced by the fixed one.
  if (!lookup) return core::fail(invalid_cloud_answer_text());
  return lookup;
}

core::Result<core::Json> get_by_request(const shell::AppHandle& app, const std::string& id, const RequestIdRule& rule,
                                        std::string_view prefix) {
  auto segment = request_id_segment(id, rule);
  VELMORA_TRY(segment);
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  return execute_cloud_get(app, std::string(prefix) + *segment, *token);
}

std::string video_status_error(const CloudAnswer& answer) {
  std::string text = service_error_text(answer.body, "视频状态查询失败");
  if (const std::string* header = net::find_header(answer.headers, "retry-after")) {
    // A header of "5" appends " retry_after_ms=5000"; one that is not plain seconds, such as an
    // HTTP date, leaves the text as it was.
    if (auto wait = retry_after_millis(*header)) text += " retry_after_ms=" + std::to_string(*wait);
  }
  return text;
}

}  // namespace

std::optional<std::uint64_t> retry_after_millis(std::string_view header) {
  const bool visible = std::ranges::all_of(header, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!visible) return std::nullopt;
  std::string_view digits = core::trim_unicode(header);
  // std::from_chars takes no leading plus, so one is removed here; "++5" and "-5" then fail the
  // check below, as does a header of white space alone.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t seconds = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc{}) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Multiplying could overflow, so large values are capped: 120 gives 120000, while
  // 18446744073709552 gives the 64-bit maximum. Digits that do not fit 64 bits at all have already
  // given nothing.
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

core::Result<CloudImageGenerationLookup> get_cloud_image_generation_by_request(const shell::AppHandle& app,
                                                                               const std::string& client_request_id) {
  auto segment = request_id_segment(client_request_id, kImageRequestIdRule);
  VELMORA_TRY(segment);
  auto& pacing = image_lookup_pacing(app);
  // Taken before the start time is claimed, so a call still queued for a slot does not use up a
  // turn. It stays held until the answer has been read, which limits requests in flight as well as
  // starts.
  const LookupSlot slot(pacing);
  wait_for_lookup_turn(app, pacing);
  // Read after the wait, which can be long, so that the token is fetched just before it is sent.
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  return read_lookup(execute_cloud_get(app, std::string(kImageLookupPath) + *segment, *token));
}

core::Result<CloudImageGenerationLookup> recover_cloud_image_generation(const shell::AppHandle& app,
                                                                        const std::string& client_request_id) {
  auto segment = request_id_segment(client_request_id, kImageRequestIdRule);
  VELMORA_TRY(segment);
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  const std::string path = std::string(kImageLookupPath) + *segment + "/recover";
  return read_lookup(execute_cloud_post(app, path, *token, core::Json::object(), kImageRecoveryLimit));
}

core::Result<core::Json> get_cloud_video_by_request(const shell::AppHandle& app, const std::string& client_request_id) {
  return get_by_request(app, client_request_id, kVideoRequestIdRule, kVideoLookupPath);
}

core::Result<core::Json> get_cloud_music_generation_by_request(const shell::AppHandle& app,
                                                               const std::string& client_request_id) {
  return get_by_request(app, client_request_id, kMusicRequestIdRule, kMusicLookupPath);
}

core::Result<core::Json> get_cloud_canvas_layer(const shell::AppHandle& app, const std::string& request_id) {
  return get_by_request(app, request_id, kCanvasLayerRequestIdRule, kCanvasLayerLookupPath);
}

core::Result<core::Json> get_cloud_video_status(const shell::AppHandle& app, const std::string& task_id,
                                                const std::optional<std::string>& client_request_id) {
  auto segment = request_id_segment(task_id, kVideoTaskIdRule);
  VELMORA_TRY(segment);
  auto token = signed_in_access_token(app);
  VELMORA_TRY(token);
  CloudRequest request;
  request.method = "GET";
  request.path = std::string(kVideoTaskPath) + *segment;
  // A blank id adds no query. The trimming only decides that: other ids are encoded as given,
  // surrounding spaces included.
  if (client_request_id && !core::trim_unicode(*client_request_id).empty()) {
    request.path += "?" + core::form_urlencode({{"clientRequestId", *client_request_id}});
  }
  request.access_token = *token;
  request.limit = kVideoTaskLimit;
  auto sent = send_cloud_request(app, request);
  if (!sent) return core::fail(transport_failure_text(request.method, sent.error()));
  if (sent->body_error) return core::fail("cloud_invalid_response: 无法读取视频状态：" + sent->body_error->message);
  if (sent->status < 200 || sent->status > 299) return core::fail(video_status_error(*sent));
  auto value = core::parse_json(core::utf8_lossy(sent->body));
  if (!value) return core::fail("cloud_invalid_response: 视频状态格式无效");
  return value;
}

}  // namespace velmora::cloud
