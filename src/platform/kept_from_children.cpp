/*
 * Collects what confined children must not reach and hands it out as copies, so a caller works on
 * a snapshot while other threads go on changing the lists. make_secrets_folder takes such a copy
 * and touches the disk with no lock held.
 */
#include "platform/kept_from_children.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace velmora::platform {

void KeptFromChildren::keep_port(std::uint16_t port) {
  const std::scoped_lock lock(ports_mutex_);
  // Each port is held once, without a count: after two keeps of 8080, one release frees it.
  if (port != 0 && std::ranges::find(ports_, port) == ports_.end()) ports_.push_back(port);
}

void KeptFromChildren::release_port(std::uint16_t port) {
  const std::scoped_lock lock(ports_mutex_);
  std::erase(ports_, port);
}

std::vector<std::uint16_t> KeptFromChildren::ports() const {
  const std::scoped_lock lock(ports_mutex_);
  return ports_;
}

void KeptFromChildren::keep_secrets(const std::filesystem::path& data_folder,
                                    const std::filesystem::path& secrets_folder) {
  const std::scoped_lock lock(privacy_mutex_);
  // Both change under one lock, so privacy() never pairs a new data folder with an old secrets
  // folder.
  privacy_.data_folder = data_folder;
  privacy_.secrets_folder = secrets_folder;
}

void KeptFromChildren::keep_path(const std::filesystem::path& path) {
  const std::scoped_lock lock(privacy_mutex_);
  auto& hidden = privacy_.hidden_paths;
  if (std::ranges::find(hidden, path) == hidden.end()) hidden.push_back(path);
}

void KeptFromChildren::keep_folder(const std::filesystem::path& folder) {
  const std::scoped_lock lock(privacy_mutex_);
  auto& hidden = privacy_.hidden_folders;
  if (std::ranges::find(hidden, folder) == hidden.end()) hidden.push_back(folder);
}

ChildPrivacy KeptFromChildren::privacy() const {
  const std::scoped_lock lock(privacy_mutex_);
  return privacy_;
}

void KeptFromChildren::set_refresh(std::function<void()> refresh) {
  const std::scoped_lock lock(refresh_mutex_);
  refresh_ = std::move(refresh);
}

void KeptFromChildren::refresh() const {
  const std::scoped_lock lock(refresh_mutex_);
  // Runs under refresh_mutex_, so the callback may call keep_path or keep_folder but would
  // deadlock in set_refresh or refresh.
  if (refresh_) refresh_();
}

void make_secrets_folder(const ChildPrivacy& kept) {
  if (kept.secrets_folder.empty()) return;
  std::error_code ignored;
  // mkdir makes only the last folder of a path, so the data folder has to come first.
  std::filesystem::create_directories(kept.data_folder, ignored);
  // An existing folder stays as it is (made owner-only at start).
  (void)::mkdir(kept.secrets_folder.c_str(), 0700);
}

}  // namespace velmora::platform
