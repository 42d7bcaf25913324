#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/descriptor_reserve.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

// The descriptors open now, told by reading their folder's entries (its
// own descriptor, open while it is read, left out).
std::size_t listed_descriptors() {
  std::size_t listed = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++listed;
  return listed - 1;
}

std::vector<UniqueFd> open_more(std::size_t count) {
  std::vector<UniqueFd> opened;
  for (std::size_t i = 0; i < count; ++i) opened.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return opened;
}

TEST(OpenDescriptorCount, FollowsEveryDescriptorOpenedAndClosed) {
  const auto before = open_descriptor_count();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, listed_descriptors());
  for (const std::size_t more : {1U, 63U, 300U}) {
    {
      const auto opened = open_more(more);
      EXPECT_EQ(open_descriptor_count(), *before + more) << more << " more";
      EXPECT_EQ(open_descriptor_count(), listed_descriptors()) << more << " more";
    }
    EXPECT_EQ(open_descriptor_count(), *before) << "after closing " << more;
  }
}

// Running short is fewer than the headroom left below the soft limit.
TEST(OpenDescriptorCount, RunningShortIsLessThanTheHeadroomLeft) {
  // Enough open that a quarter of the limits below exceeds the headroom.
  const auto opened = open_more(4 * kDescriptorHeadroom);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto open = open_descriptor_count();
  ASSERT_TRUE(open);
  if (saved.rlim_max < *open + kDescriptorHeadroom + 100) GTEST_SKIP() << "the hard limit leaves no room to move the soft one";
  struct Case {
    rlim_t soft;
    bool short_of_them;
  };
  const Case cases[] = {
      {*open + kDescriptorHeadroom + 100, false},
      {*open + kDescriptorHeadroom, false},  // exactly the headroom left
      {*open + kDescriptorHeadroom - 1, true},
      {*open, true},
  };
  for (const Case& c : cases) {
    rlimit lowered = saved;
    lowered.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool running_short = descriptors_running_short();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(running_short, c.short_of_them) << "soft limit " << c.soft << " with " << *open << " open";
  }
}

}  // namespace
}  // namespace velmora::platform
