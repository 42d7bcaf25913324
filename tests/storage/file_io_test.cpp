// Whole-file reads: regular files only, and never more than the bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "storage/file_io.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;
using testing::write_file;

// A pipe without a writer would block the open, /dev/zero would never end:
// both are refused at once.
TEST(ReadFileBytes, RefusesWhatIsNoRegularFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "to-pipe");
  for (const std::filesystem::path& path :
       {dir / "pipe", dir / "to-pipe", std::filesystem::path("/dev/zero"), std::filesystem::path("/dev/null"), dir.path()}) {
    const auto read = read_file_bytes(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().value(), path == dir.path() ? EISDIR : EINVAL) << path;
  }
  EXPECT_EQ(read_file_bytes(dir / "missing").error().value(), ENOENT);
}

TEST(ReadFileBytes, ReadsUpToTheBoundAndNoFurther) {
  ScratchDir dir;
  write_file(dir / "ten.bin", "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", 10).value(), "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", 9).error().value(), EFBIG);
  EXPECT_EQ(read_file_bytes(dir / "ten.bin").value(), "0123456789");
}

}  // namespace
}  // namespace velmora::storage
