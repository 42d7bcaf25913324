#include "platform/secret_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace velmora::platform {
namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// The place the kernel says the descriptor's file lies, without links
// (a deleted file keeps its last place, with " (deleted)" after it).
std::filesystem::path opened_place(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string place(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), place.data(), place.size());
  if (length <= 0 || place[0] != '/') return {};
  place.resize(static_cast<std::size_t>(length));
  return place;
}

class SecretCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora secret"; }
  std::string message(int code) const override {
    return std::string(code == kPlaceRefused ? kSecretPlaceRefusedText : kSecretRefusedText);
  }
  static constexpr int kPlaceRefused = 2;
};

}  // namespace

bool is_kept_secret(const KeptFromChildren& kept, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const FileId opened{info.st_dev, info.st_ino};
  const ChildPrivacy privacy = kept.privacy();
  // A kept file itself, under any name (a hard link, a bind mount).
  for (const auto& path : privacy.hidden_paths) {
    if (id_of(path) == opened) return true;
  }
  // Anything beneath a kept folder: the folders above the opened place (and
  // the place itself, for a folder) against the kept folders, by identity,
  // so another way to the same folder is caught too. The folders are looked
  // at now: a secrets folder made since start counts.
  std::vector<FileId> folders;
  for (const auto& folder : privacy.hidden_folders) {
    if (auto id = id_of(folder)) folders.push_back(*id);
  }
  if (auto id = id_of(privacy.secrets_folder)) folders.push_back(*id);
  if (folders.empty()) return false;
  const auto kept_folder = [&](const FileId& id) { return std::ranges::find(folders, id) != folders.end(); };
  if (S_ISDIR(info.st_mode) && kept_folder(opened)) return true;
  std::filesystem::path place = opened_place(fd);
  // A descriptor the kernel names no place for (a pipe, an anonymous file)
  // lies in no folder.
  while (!place.empty() && place.has_relative_path()) {
    place = place.parent_path();
    if (auto id = id_of(place); id && kept_folder(*id)) return true;
  }
  return false;
}

const SecretCategory& secret_category() {
  static const SecretCategory category;
  return category;
}

std::error_code secret_refused_error() { return {1, secret_category()}; }

std::error_code secret_place_refused_error() { return {SecretCategory::kPlaceRefused, secret_category()}; }

core::Result<void> refuse_kept_secret(const KeptFromChildren& kept, int fd) {
  if (is_kept_secret(kept, fd)) return core::fail(std::string(kSecretRefusedText));
  return {};
}

namespace {

constexpr int kWriteFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// `kept`: none for the program's own secret (open_own_secret_folder).
core::Result<UniqueFd> checked_folder(UniqueFd folder, const KeptFromChildren* kept) {
  if (kept != nullptr && is_kept_secret(*kept, folder.get())) return core::fail(std::string(kSecretPlaceRefusedText));
  return folder;
}

core::Result<UniqueFd> folder_failure() { return core::fail(os_error_text(errno)); }

core::Result<UniqueFd> open_folder(const std::filesystem::path& folder, bool make_missing,
                                   const KeptFromChildren* kept) {
  const std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : folder;
  UniqueFd whole(::open(path.c_str(), kWriteFolderFlags));
  if (whole) return checked_folder(std::move(whole), kept);
  if (errno != ENOENT || !make_missing) return folder_failure();
  // One name at a time from the root (or the working folder), so that the
  // folder each missing name is made in is the one checked just before.
  UniqueFd at(::open(path.is_absolute() ? "/" : ".", kWriteFolderFlags));
  if (!at) return folder_failure();
  for (const auto& name : path.relative_path()) {
    if (name.empty()) continue;  // a trailing separator
    UniqueFd next(::openat(at.get(), name.c_str(), kWriteFolderFlags));
    if (!next && errno == ENOENT) {
      auto allowed = checked_folder(std::move(at), kept);
      VELMORA_TRY(allowed);
      at = std::move(*allowed);
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return folder_failure();
      next = UniqueFd(::openat(at.get(), name.c_str(), kWriteFolderFlags));
    }
    if (!next) return folder_failure();
    at = std::move(next);
  }
  return checked_folder(std::move(at), kept);
}

}  // namespace

core::Result<UniqueFd> open_write_folder(const std::filesystem::path& folder, bool make_missing,
                                         const KeptFromChildren& kept) {
  return open_folder(folder, make_missing, &kept);
}

core::Result<UniqueFd> open_own_secret_folder(const std::filesystem::path& folder, bool make_missing) {
  return open_folder(folder, make_missing, nullptr);
}

bool is_kept_entry(const KeptFromChildren& kept, int folder, const std::filesystem::path& name) {
  const UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return entry && is_kept_secret(kept, entry.get());
}

}  // namespace velmora::platform
