#pragma once
// The process-wide reference upload queue and the command that feeds it.
// Every upload of the whole process takes one of 4 permits; identical
// uploads (same token, MIME type and bytes) within 120 s share one result,
// and identical uploads running together send the bytes once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cloud_uploads/upload_ticket.hpp"
#include "core/result.hpp"
#include "core/sha.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::size_t kUploadPermits = 4;
inline constexpr std::chrono::seconds kRecentUploadReuse{120};
inline constexpr std::size_t kRecentUploadCrowd = 128;
inline constexpr std::size_t kMaxReferenceSources = 32;
inline constexpr std::size_t kUploadChunk = 4;
inline constexpr std::string_view kSourceCountText = "invalid_request: 参考图数量必须为 1–32 张";
inline constexpr std::string_view kUploadTimingLabel = "walletReferenceUpload";

// SHA-256 over the token, the MIME type and the bytes, each preceded by its
// length as a 64-bit little-endian number.
core::Sha256Digest reference_content_key(std::string_view access_token, std::string_view mime_type,
                                         std::span<const std::uint8_t> bytes);

// One upload's outcome shared by everyone who asked for the same content.
struct RecentReferenceUpload {
  explicit RecentReferenceUpload(std::chrono::steady_clock::time_point made) : created(made) {}
  std::mutex init;  // held for the whole upload
  mutable std::mutex result_lock;
  std::optional<UploadOutcome> result;  // written once
  std::chrono::steady_clock::time_point created;

  std::optional<UploadOutcome> read() const;
};

class ReferenceUploadQueue {
 public:
  // Blocks until a permit is free; the permit is returned when the guard ends.
  class Permit {
   public:
    explicit Permit(ReferenceUploadQueue& queue) : queue_(&queue) { queue_->permits_.acquire(); }
    ~Permit() { queue_->permits_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    ReferenceUploadQueue* queue_;
  };

  // Sweeps old and crowded entries, then finds or makes the entry of `key`.
  std::shared_ptr<RecentReferenceUpload> entry(const core::Sha256Digest& key,
                                               std::chrono::steady_clock::time_point now);
  // Drops `key` when it still names `entry` (a failed upload is never reused).
  void forget(const core::Sha256Digest& key, const std::shared_ptr<RecentReferenceUpload>& entry);
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const core::Sha256Digest& key) const;
  };
  std::counting_semaphore<kUploadPermits> permits_{kUploadPermits};
  mutable std::mutex mutex_;
  std::unordered_map<core::Sha256Digest, std::shared_ptr<RecentReferenceUpload>, KeyHash> recent_;
};

// The one queue of the process, made on first use and never dropped.
ReferenceUploadQueue& reference_upload_queue();

struct ReferenceUploadTask {
  std::string source;
  std::uint64_t position = 0;
  bool preserve_image = false;
  bool video_media = false;
  std::string access_token;  // the token the command started with
};

// One source through a permit, preparation, reuse or upload. Blocks.
UploadOutcome run_reference_upload_queue(const shell::AppHandle& app, const ReferenceUploadTask& task);

// Command: the object keys of `sources` in order, or the failures' text.
core::Result<std::vector<std::string>> upload_wallet_reference_images(const shell::AppHandle& app,
                                                                      const std::vector<std::string>& sources,
                                                                      std::optional<bool> preserve_image,
                                                                      std::optional<bool> video_media);

}  // namespace velmora::cloud_uploads
