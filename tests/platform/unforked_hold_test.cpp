// A lock held through UnforkedHold is this process's alone: a child forked
// while it is held does not hold it, so it goes when the hold does (or the
// process), which a lock on a plain descriptor does not.
#include "platform/unforked_hold.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.hpp"

namespace velmora::test {
namespace {

platform::UniqueFd locked_open(const std::filesystem::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd && ::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) return platform::UniqueFd();
  return fd;
}

// A child that waits for good; killed and reaped when dropped.
class WaitingChild {
 public:
  WaitingChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~WaitingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

 private:
  pid_t pid_;
};

TEST(UnforkedHold, AChildForkedMeanwhileDoesNotKeepTheLock) {
  TempDir dir;
  const auto file = dir.path() / "lock";
  {
    // The plain descriptor: the child's copy keeps the lock.
    platform::UniqueFd fd = locked_open(file);
    ASSERT_TRUE(fd);
    WaitingChild child;
    fd = platform::UniqueFd();
    EXPECT_FALSE(locked_open(file)) << "the fixture shows nothing: a forked copy let go of the lock";
  }
  auto hold = platform::UnforkedHold::of(locked_open(file));
  ASSERT_TRUE(hold) << hold.error();
  EXPECT_FALSE(locked_open(file)) << "held through the mapping alone";
  WaitingChild child;
  hold->reset();
  EXPECT_TRUE(locked_open(file));
}

}  // namespace
}  // namespace velmora::test
