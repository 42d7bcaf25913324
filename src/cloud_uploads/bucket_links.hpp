#pragma once
// Public links in the user's own bucket and their clean-up. Each create
// uploads up to 13 images under one fresh share name and remembers, for the
// life of the process, which objects it made and with which configuration,
// so a delete needs neither the configuration file nor the front end's list.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_uploads/bucket_config.hpp"
#include "cloud_uploads/published_urls.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::chrono::seconds kR2UploadLimit{30};
inline constexpr std::chrono::seconds kR2CleanupLimit{90};
inline constexpr std::string_view kR2SharePrefix = "r2_";
inline constexpr std::string_view kR2RegistryLockText = "R2 临时分享状态锁定失败";

struct R2ShareEntry {
  R2LocalConfig config;
  std::vector<std::string> object_keys;  // in upload order
};

// Share id -> entry for every share made since start. A share being made
// holds its id already (without an entry), so no second create can draw the
// same name and overwrite its objects, and no delete can take it half-made.
class R2ShareRegistry {
 public:
  // "r2_" + a fresh name that no share, made or being made, holds.
  core::Result<std::string> reserve_share_id(core::Random& random);
  // Turns the reservation into the finished share.
  core::Result<void> complete(const std::string& share_id, R2ShareEntry entry);
  // Gives a reservation up (the create failed).
  void release(const std::string& share_id);
  // Removes and returns a finished share; nothing for an unknown id or one
  // still being made.
  core::Result<std::optional<R2ShareEntry>> take(const std::string& share_id);

  // Tests break the lock the way a failing holder would.
  void poison_for_test();

 private:
  core::Poisonable<std::map<std::string, std::optional<R2ShareEntry>, std::less<>>> shares_;
};

// The one registry of the process.
R2ShareRegistry& r2_share_registry();

// The object key of `object_name` under the configuration's prefix.
std::string r2_object_key(const R2LocalConfig& config, std::string_view object_name);
// public_url + "/" + key, each key segment percent-encoded as data (plain
// names, the usual case, read the same either way).
std::string r2_public_link(const R2LocalConfig& config, std::string_view key);

core::Result<PublishedImageUrls> publish_r2_image_urls(const shell::AppHandle& app,
                                                       const std::vector<std::string>& sources);
core::Result<void> delete_r2_temporary_images(const shell::AppHandle& app, const std::string& share_id);

}  // namespace velmora::cloud_uploads
