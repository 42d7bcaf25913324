#include "cloud_uploads/upload_queue.hpp"

#include <algorithm>
#include <cstring>
#include <future>

#include "cloud/session_store.hpp"
#include "core/bytes.hpp"
#include "core/clock.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/logs.hpp"

namespace velmora::cloud_uploads {
namespace {

using Kind = ReferenceUploadErrorKind;
using Phase = ReferenceUploadPhase;

void hash_length_prefixed(core::Sha256& hash, std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  std::array<std::uint8_t, 8> little_endian{};
  for (std::size_t i = 0; i < 8; ++i) little_endian[i] = static_cast<std::uint8_t>(length >> (8 * i));
  hash.update(little_endian);
  hash.update(bytes);
}

std::uint64_t whole_millis(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

UploadOutcome aborted() { return std::unexpected(ReferenceUploadError::of(Kind::task_aborted, Phase::prepare)); }

// A task whose job ended by an exception is reported, never lost.
UploadOutcome run_guarded(const shell::AppHandle& app, const ReferenceUploadTask& task) {
  try {
    return run_reference_upload_queue(app, task);
  } catch (...) {
    return aborted();
  }
}

std::string failures_text(std::vector<std::pair<std::uint64_t, ReferenceUploadError>> failures) {
  if (failures.size() == 1) return display_text(failures.front().second);
  std::ranges::sort(failures, {}, &std::pair<std::uint64_t, ReferenceUploadError>::first);
  std::string text = std::to_string(failures.size()) + " 张参考图上传失败：";
  for (const auto& [position, error] : failures) {
    text += "\n- 1 张（参考图 " + std::to_string(position + 1) + "）：" + display_text(error);
  }
  return text;
}

}  // namespace

core::Sha256Digest reference_content_key(std::string_view access_token, std::string_view mime_type,
                                         std::span<const std::uint8_t> bytes) {
  core::Sha256 hash;
  hash_length_prefixed(hash, core::byte_span(access_token));
  hash_length_prefixed(hash, core::byte_span(mime_type));
  hash_length_prefixed(hash, bytes);
  return hash.finish();
}

std::optional<UploadOutcome> RecentReferenceUpload::read() const {
  std::lock_guard lock(result_lock);
  return result;
}

std::size_t ReferenceUploadQueue::KeyHash::operator()(const core::Sha256Digest& key) const {
  std::size_t value = 0;
  std::memcpy(&value, key.data(), sizeof value);
  return value;
}

std::shared_ptr<RecentReferenceUpload> ReferenceUploadQueue::entry(const core::Sha256Digest& key,
                                                                   std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Only the map holds an entry nobody waits on; an entry with a result is
  // safe to drop too, since its holders keep their own reference.
  const auto settled = [](const std::shared_ptr<RecentReferenceUpload>& held) {
    return held.use_count() == 1 || held->read().has_value();
  };
  std::erase_if(recent_, [&](const auto& item) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - item.second->created);
    return age >= kRecentUploadReuse && settled(item.second);
  });
  if (recent_.size() >= kRecentUploadCrowd) std::erase_if(recent_, [&](const auto& item) { return settled(item.second); });
  auto& slot = recent_[key];
  if (!slot) slot = std::make_shared<RecentReferenceUpload>(now);
  return slot;
}

void ReferenceUploadQueue::forget(const core::Sha256Digest& key,
                                  const std::shared_ptr<RecentReferenceUpload>& entry) {
  std::lock_guard lock(mutex_);
  const auto found = recent_.find(key);
  if (found != recent_.end() && found->second == entry) recent_.erase(found);
}

std::size_t ReferenceUploadQueue::size() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

ReferenceUploadQueue& reference_upload_queue() {
  static ReferenceUploadQueue queue;
  return queue;
}

UploadOutcome run_reference_upload_queue(const shell::AppHandle& app, const ReferenceUploadTask& task) {
  ReferenceUploadQueue& queue = reference_upload_queue();
  const ReferenceUploadQueue::Permit permit(queue);

  auto media = check_reference_media(task.source, task.video_media, task.preserve_image, app.process_tree().kept());
  if (!media) return std::unexpected(ReferenceUploadError::of(Kind::unreadable_media, Phase::prepare));
  if (!task.video_media && !media->mime_type.starts_with("image/")) {
    return std::unexpected(ReferenceUploadError::of(Kind::images_only, Phase::prepare));
  }
  auto token = cloud::signed_in_access_token(app);
  if (!token || (*token != task.access_token && !cloud::tokens_share_wallet_account(*token, task.access_token))) {
    return std::unexpected(ReferenceUploadError::of(Kind::login_required, Phase::ticket));
  }

  const auto key = reference_content_key(*token, media->mime_type, media->bytes);
  const auto entry = queue.entry(key, app.clock().now_monotonic());
  std::optional<UploadOutcome> outcome = entry->read();
  if (!outcome) {
    std::lock_guard init(entry->init);
    outcome = entry->read();
    if (!outcome) {
      outcome = upload_reference_with_ticket(app, *token, *media, task.position, task.video_media);
      std::lock_guard lock(entry->result_lock);
      entry->result = outcome;
    }
  }
  if (!*outcome) queue.forget(key, entry);
  return *outcome;
}

core::Result<std::vector<std::string>> upload_wallet_reference_images(const shell::AppHandle& app,
                                                                      const std::vector<std::string>& sources,
                                                                      std::optional<bool> preserve_image,
                                                                      std::optional<bool> video_media) {
  const core::Clock& clock = app.clock();
  const auto started = clock.now_monotonic();
  if (sources.empty() || sources.size() > kMaxReferenceSources) return core::fail(std::string(kSourceCountText));
  auto token = cloud::signed_in_access_token(app);
  if (!token) return core::fail(display_text(ReferenceUploadError::of(Kind::login_required, Phase::ticket)));
  const auto token_ready = clock.now_monotonic();

  std::vector<std::pair<std::uint64_t, std::string>> successes;
  std::vector<std::pair<std::uint64_t, ReferenceUploadError>> failures;
  for (std::size_t chunk = 0; chunk < sources.size() && failures.empty(); chunk += kUploadChunk) {
    std::vector<std::future<UploadOutcome>> jobs;
    const std::size_t end = std::min(sources.size(), chunk + kUploadChunk);
    for (std::size_t position = chunk; position < end; ++position) {
      ReferenceUploadTask task{sources[position], position, preserve_image.value_or(false), video_media.value_or(false),
                               *token};
      // A thread of its own per source: the command already holds a worker of
      // the blocking pool, and waiting there on jobs queued behind it could
      // starve the pool. A chunk has at most four, all joined below.
      jobs.push_back(std::async(std::launch::async,
                                [handle = app, task = std::move(task)] { return run_guarded(handle, task); }));
    }
    for (std::size_t index = 0; index < jobs.size(); ++index) {
      const std::uint64_t position = chunk + index;
      UploadOutcome outcome = aborted();
      try {
        outcome = jobs[index].get();
      } catch (...) {
      }
      if (outcome) {
        successes.emplace_back(position, std::move(*outcome));
      } else {
        failures.emplace_back(position, outcome.error());
      }
    }
  }
  std::ranges::sort(successes, {}, &std::pair<std::uint64_t, std::string>::first);

  const auto finished = clock.now_monotonic();
  diagnostics::append_renderer_diagnostic(app, "main", "reference_upload_completed",
                                      {{"requested", sources.size()},
                                       {"uploaded", successes.size()},
                                       {"failed", failures.size()},
                                       {"globalConcurrency", kUploadPermits},
                                       {"elapsedMs", whole_millis(started, finished)}});
  const core::Json timing = {
      {"at", core::format_rfc3339_utc(clock.now_unix_millis())},
      {"label", kUploadTimingLabel},
      {"value",
       {{"count", successes.size()},
        {"failed", failures.size()},
        {"requested", sources.size()},
        {"tokenMs", whole_millis(started, token_ready)},
        {"uploadMs", whole_millis(token_ready, finished)},
        {"totalMs", whole_millis(started, finished)}}},
  };
  // The record is written before the event goes out, and neither can fail the upload.
  (void)storage::append_json_log_line(shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                      storage::kCanvasImageTimingLog, timing);
  (void)app.emit(storage::kCanvasImageTimingLog, timing);

  if (!failures.empty()) return core::fail(failures_text(std::move(failures)));
  std::vector<std::string> keys;
  keys.reserve(successes.size());
  for (auto& [position, key] : successes) keys.push_back(std::move(key));
  return keys;
}

}  // namespace velmora::cloud_uploads
