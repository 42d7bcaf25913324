#pragma once
// How many of this process's descriptors refer to the file `fd` refers to:
// tests use it to see that a surface received and then given up was closed.
#include <sys/stat.h>

#include <filesystem>

namespace zandel_pontis {

inline int open_copies(int fd) {
  struct stat file{};
  if (::fstat(fd, &file) != 0) return -1;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat other{};
    if (::stat(entry.path().c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino)
      ++count;
  }
  return count;
}

}  // namespace zandel_pontis
