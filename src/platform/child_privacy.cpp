/*
 * Holds one process-wide record, behind one mutex, of what confined children must not see;
 * registrations change it, and child_privacy() hands out a copy that a caller can use without the
 * lock.
 */
#include "platform/child_privacy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace velmora::platform {
namespace {

std::mutex& privacy_mutex() {
  static std::mutex mutex;
  return mutex;
}

ChildPrivacy& registered() {
  static ChildPrivacy privacy;
  return privacy;
}

}  // namespace

void keep_secrets_from_children(const std::filesystem::path& data_folder, const std::filesystem::path& secrets_folder) {
  const std::scoped_lock lock(privacy_mutex());
  registered().data_folder = data_folder;
  registered().secrets_folder = secrets_folder;
}

void keep_path_from_children(const std::filesystem::path& path) {
  const std::scoped_lock lock(privacy_mutex());
  auto& hidden = registered().hidden_paths;
  // Paths are compared as written, without looking at the disk, so a symbolic link and its target
  // make two entries.
  if (std::ranges::find(hidden, path) == hidden.end()) hidden.push_back(path);
}

void keep_folder_from_children(const std::filesystem::path& folder) {
  const std::scoped_lock lock(privacy_mutex());
  auto& hidden = registered().hidden_folders;
  if (std::ranges::find(hidden, folder) == hidden.end()) hidden.push_back(folder);
}

void make_secrets_folder_for_children() {
  const ChildPrivacy privacy = child_privacy();
  if (privacy.secrets_folder.empty()) return;
  std::error_code ignored;
  // The mkdir below makes just the last level, so the folder above it has to exist by then.
  std::filesystem::create_directories(privacy.data_folder, ignored);
  // An existing folder stays as it is (made owner-only at start).
  (void)::mkdir(privacy.secrets_folder.c_str(), 0700);
}

ChildPrivacy child_privacy() {
  const std::scoped_lock lock(privacy_mutex());
  return registered();
}

}  // namespace velmora::platform
