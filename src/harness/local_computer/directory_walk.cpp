/*
 * Holds one directory stream per object and passes its ownership on by move only. open and
 * open_child both hand a raw descriptor to adopt, which wraps it in the DIR* that closes it from
 * then on. metadata and open_child look names up relative to that descriptor, so they stay with
 * the opened folder even if its path is renamed.
 */
#include "harness/local_computer/directory_walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os_error.hpp"

namespace velmora::harness::local_computer {

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

core::Result<OpenFolder> OpenFolder::adopt(int fd) {
  // A failed open or openat arrives here as a negative descriptor, with errno still telling why.
  if (fd < 0) return core::fail(platform::os_error_text(errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // close may overwrite errno, so the fdopendir error is saved first.
    const int error = errno;
    ::close(fd);
    return core::fail(platform::os_error_text(error));
  }
  return OpenFolder(dir);
}

core::Result<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  return adopt(::open(path.c_str(), kFolderFlags));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (dir_) ::closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (dir_) ::closedir(dir_);
}

std::optional<std::string> OpenFolder::next() {
  for (;;) {
    const dirent* entry = ::readdir(dir_);
    if (!entry) return std::nullopt;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      return std::string(entry->d_name);
  }
}

std::optional<struct stat> OpenFolder::metadata(const std::string& name) const {
  struct stat info {};
  if (::fstatat(::dirfd(dir_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

core::Result<OpenFolder> OpenFolder::open_child(const std::string& name) const {
  return adopt(::openat(::dirfd(dir_), name.c_str(), kFolderFlags));
}

}  // namespace velmora::harness::local_computer
