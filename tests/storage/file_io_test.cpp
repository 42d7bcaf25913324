// Whole-file reads: regular files only, and never more than the bound.
#include "storage/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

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
    const auto read = read_file_bytes(path, velmora::test::picked());
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().value(), path == dir.path() ? EISDIR : EINVAL) << path;
  }
  EXPECT_EQ(read_file_bytes(dir / "missing", velmora::test::picked()).error().value(), ENOENT);
}

TEST(ReadFileBytes, ReadsUpToTheBoundAndNoFurther) {
  ScratchDir dir;
  write_file(dir / "ten.bin", "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::picked(), 10).value(), "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::picked(), 9).error().value(), EFBIG);
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::picked()).value(), "0123456789");
}

// Who named the path decides the check: a picked path to a kept secret is
// refused whatever link led there, the program's own reader of the same file
// reads it; a record handed that keeps nothing refuses nothing.
TEST(ReadFileBytes, APickedPathIsCheckedAgainstTheRecordHandedAnOwnOneIsNot) {
  ScratchDir dir;
  write_file(dir / "data" / "private" / "cloud_session.json", "token");
  std::filesystem::create_symlink(dir / "data" / "private", dir / "notes");
  platform::KeptFromChildren kept;
  kept.keep_secrets(dir / "data", dir / "data" / "private");
  const platform::KeptFromChildren nothing_kept;
  const struct {
    platform::PathOrigin origin;
    bool refused;
  } cases[] = {
      {platform::PathOrigin::picked(kept), true},
      {platform::PathOrigin::picked(nothing_kept), false},
      {platform::PathOrigin::own(), false},
  };
  for (const auto& c : cases) {
    for (const auto& path : {dir / "data" / "private" / "cloud_session.json", dir / "notes" / "cloud_session.json"}) {
      const auto read = read_file_bytes(path, c.origin);
      EXPECT_EQ(!read, c.refused) << path;
      if (!read) {
        EXPECT_EQ(read.error(), platform::secret_refused_error()) << path;
      } else {
        EXPECT_EQ(*read, "token") << path;
      }
      const auto text = read_utf8_file(path, c.origin);
      EXPECT_EQ(text.has_value(), !c.refused) << path;
    }
  }
}

}  // namespace
}  // namespace velmora::storage
