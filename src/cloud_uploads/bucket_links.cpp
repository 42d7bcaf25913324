/*
 * Uploads reference images to the bucket under one reserved share id, hands back their public
 * links and later deletes the objects by that id. A create reserves the id in the process-wide
 * registry, signs one PUT per image and then files the configuration and keys with complete. A
 * failed read or upload deletes what was already stored and gives the id back. A delete takes the
 * entry out of the registry and works from it alone. The registry's lock is held inside its own
 * methods, not while requests run.
 */
#include "cloud_uploads/bucket_links.hpp"

#include "cloud_uploads/reference_media.hpp"
#include "core/percent.hpp"
#include "net/client_builders.hpp"
#include "platform/process_tree.hpp"

namespace velmora::cloud_uploads {
namespace {

std::string_view without_leading_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  return text;
}

// Best effort: the failure that caused the roll-back is what the caller reports.
void roll_back(const net::HttpClient& client, const R2LocalConfig& config, const std::vector<std::string>& keys,
               const core::Clock& clock) {
  // A failed delete does not end the loop, so the remaining keys still get their attempt. Each
  // request reads the clock afresh for its own time stamp.
  for (const auto& key : keys) {
    (void)sign_r2_request(client, config, "DELETE", key, {}, std::nullopt, clock.now_unix_millis());
  }
}

}  // namespace

core::Result<std::string> R2ShareRegistry::reserve_share_id(core::Random& random) {
  auto shares = shares_.lock();
  if (!shares) return core::fail(std::string(kR2RegistryLockText));
  while (true) {
    std::string share_id = std::string(kR2SharePrefix) + random_object_name(random);
    // try_emplace leaves an existing entry untouched and reports false, so a name already held
    // makes the loop draw again. The empty value stored on success is the reservation.
    if ((*shares)->try_emplace(share_id, std::nullopt).second) return share_id;
  }
}

core::Result<void> R2ShareRegistry::complete(const std::string& share_id, R2ShareEntry entry) {
  auto shares = shares_.lock();
  if (!shares) return core::fail(std::string(kR2RegistryLockText));
  (**shares)[share_id] = std::move(entry);
  return {};
}

void R2ShareRegistry::release(const std::string& share_id) {
  if (auto shares = shares_.lock()) {
    const auto found = (*shares)->find(share_id);
    // Only a reservation is erased; a finished share under this id stays.
    if (found != (*shares)->end() && !found->second) (*shares)->erase(found);
  }
}

core::Result<std::optional<R2ShareEntry>> R2ShareRegistry::take(const std::string& share_id) {
  auto shares = shares_.lock();
  if (!shares) return core::fail(std::string(kR2RegistryLockText));
  const auto found = (*shares)->find(share_id);
  if (found == (*shares)->end() || !found->second) return std::optional<R2ShareEntry>();
  // The entry is moved out first because erase destroys its node. Both happen under one lock, so
  // two deletes of the same id cannot both receive it.
  std::optional<R2ShareEntry> entry = std::move(found->second);
  (*shares)->erase(found);
  return entry;
}

void R2ShareRegistry::poison_for_test() {
  if (auto shares = shares_.lock()) shares->poison();
}

R2ShareRegistry& r2_share_registry() {
  static R2ShareRegistry registry;
  return registry;
}

std::string r2_object_key(const R2LocalConfig& config, std::string_view object_name) {
  if (!config.prefix) return std::string(object_name);
  // Slashes at both ends are trimmed so that exactly one joins the parts: prefix "/refs/" and name
  // "a.png" give "refs/a.png".
  std::string_view prefix = *config.prefix;
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  return std::string(prefix) + "/" + std::string(object_name);
}

std::string r2_public_link(const R2LocalConfig& config, std::string_view key) {
  std::string_view base = config.public_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // Each segment of the key written as data, as in the object's own address,
  // so the link names exactly the object that was stored.
  std::string link(base);
  key = without_leading_slashes(key);
  while (true) {
    const auto slash = key.find('/');
    // Slashes separate segments and are not encoded: key "refs/a b.png" adds "/refs" and then
    // "/a%20b.png". On the last segment slash is npos, and substr then takes all that is left.
    link += "/" + core::percent_encode(key.substr(0, slash), core::PercentEncodeSet::unreserved);
    if (slash == std::string_view::npos) return link;
    key.remove_prefix(slash + 1);
  }
}

core::Result<PublishedImageUrls> publish_r2_image_urls(const shell::AppHandle& app,
                                                       const std::vector<std::string>& sources) {
  if (sources.empty()) return core::fail("没有需要上传到 R2 的本地参考图");
  auto config = load_r2_local_config(app);
  VELMORA_TRY(config);
  auto client = net::build_blocking_client(app, std::nullopt, kR2UploadLimit);
  VELMORA_TRY(client);
  R2ShareRegistry& registry = r2_share_registry();
  auto share_id = registry.reserve_share_id(app.random());
  VELMORA_TRY(share_id);
  const std::string name = share_id->substr(kR2SharePrefix.size());

  PublishedImageUrls published{*share_id, {}};
  std::vector<std::string> uploaded;
  // Captures by reference, so it sees the keys uploaded up to the moment of the call. The objects
  // are deleted before the id is released, so no other create can draw the name while they are
  // being removed.
  const auto give_up = [&](std::string text) -> core::Result<PublishedImageUrls> {
    roll_back(**client, *config, uploaded, app.clock());
    registry.release(*share_id);
    return core::fail(std::move(text));
  };
  // Sources past kMaxPublishedSources are left out without an error.
  for (std::size_t position = 0; position < sources.size() && position < kMaxPublishedSources; ++position) {
    auto media = load_reference_media_bytes(sources[position], app.process_tree().kept());
    if (!media) return give_up(media.error());
    const std::string key = r2_object_key(*config, reference_upload_file_name(name, position, media->extension));
    auto put = sign_r2_request(**client, *config, "PUT", key, media->bytes, media->mime_type,
                               app.clock().now_unix_millis());
    if (!put) return give_up(put.error());
    published.urls.push_back(r2_public_link(*config, key));
    uploaded.push_back(key);
  }
  // The configuration and the key list are moved away here, so give_up must not be called from
  // this point on.
  auto registered = registry.complete(*share_id, {std::move(*config), std::move(uploaded)});
  VELMORA_TRY(registered);
  return published;
}

core::Result<void> delete_r2_temporary_images(const shell::AppHandle& app, const std::string& share_id) {
  auto entry = r2_share_registry().take(share_id);
  VELMORA_TRY(entry);
  // An id that is unknown, still being made or already taken counts as success, and no request is
  // sent.
  if (!*entry) return {};
  auto client = net::build_blocking_client(app, std::nullopt, kR2CleanupLimit);
  VELMORA_TRY(client);
  std::optional<std::string> last_failure;
  for (const auto& key : (*entry)->object_keys) {
    auto deleted = sign_r2_request(**client, (*entry)->config, "DELETE", key, {}, std::nullopt,
                                   app.clock().now_unix_millis());
    // The loop goes on after a failure so that every key is tried; only the last failure's text is
    // reported.
    if (!deleted) last_failure = deleted.error();
  }
  if (last_failure) return core::fail("R2 临时参考图清理失败：" + *last_failure);
  return {};
}

}  // namespace velmora::cloud_uploads
