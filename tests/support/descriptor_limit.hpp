#pragma once
// The process at its descriptor limit, for the life of the object: a soft
// limit a little above what is open now, filled up with /dev/null, so the
// next open() or accept() fails with EMFILE; restored when dropped. Take the
// descriptors a test needs (client sockets) before making one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace velmora::test {

inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class AtDescriptorLimit {
 public:
  AtDescriptorLimit() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open_descriptors() + 64);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    while (true) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        EXPECT_EQ(errno, EMFILE);
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~AtDescriptorLimit() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  AtDescriptorLimit(const AtDescriptorLimit&) = delete;
  AtDescriptorLimit& operator=(const AtDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

}  // namespace velmora::test
