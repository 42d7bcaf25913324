// Whole-file reads: regular files only, and never more than the bound.
#include "storage/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <string>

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
    const auto read = read_file_bytes(path, velmora::test::kept());
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().value(), path == dir.path() ? EISDIR : EINVAL) << path;
  }
  EXPECT_EQ(read_file_bytes(dir / "missing", velmora::test::kept()).error().value(), ENOENT);
}

TEST(ReadFileBytes, ReadsUpToTheBoundAndNoFurther) {
  ScratchDir dir;
  write_file(dir / "ten.bin", "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::kept(), 10).value(), "0123456789");
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::kept(), 9).error().value(), EFBIG);
  EXPECT_EQ(read_file_bytes(dir / "ten.bin", velmora::test::kept()).value(), "0123456789");
}

// Every reader is checked against the record it is handed, whoever named
// the path: a kept secret is refused whatever link led there, a record that
// keeps nothing refuses nothing; only the program's own reader of its
// secrets (read_own_secret_bytes) reads it unchecked.
TEST(ReadFileBytes, EveryReaderIsCheckedAgainstTheRecordHandedButTheOwnSecretReader) {
  ScratchDir dir;
  write_file(dir / "data" / "private" / "cloud_session.json", "token");
  std::filesystem::create_symlink(dir / "data" / "private", dir / "notes");
  platform::KeptFromChildren kept;
  kept.keep_secrets(dir / "data", dir / "data" / "private");
  const platform::KeptFromChildren nothing_kept;
  using Read = std::function<std::expected<std::string, std::error_code>(const std::filesystem::path&)>;
  const struct {
    const char* reader;
    Read read;
    bool refused;
  } cases[] = {
      {"read_file_bytes, the secret kept", [&](const auto& path) { return read_file_bytes(path, kept); }, true},
      {"read_file_bytes, nothing kept", [&](const auto& path) { return read_file_bytes(path, nothing_kept); }, false},
      {"read_own_secret_bytes", [](const auto& path) { return read_own_secret_bytes(path); }, false},
  };
  for (const auto& c : cases) {
    for (const auto& path : {dir / "data" / "private" / "cloud_session.json", dir / "notes" / "cloud_session.json"}) {
      const auto read = c.read(path);
      EXPECT_EQ(!read, c.refused) << c.reader << " " << path;
      if (!read) {
        EXPECT_EQ(read.error(), platform::secret_refused_error()) << c.reader << " " << path;
      } else {
        EXPECT_EQ(*read, "token") << c.reader << " " << path;
      }
    }
  }
  const auto text = read_utf8_file(dir / "notes" / "cloud_session.json", kept);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), platform::kSecretRefusedText);
  EXPECT_EQ(read_utf8_file(dir / "notes" / "cloud_session.json", nothing_kept).value(), "token");
}

}  // namespace
}  // namespace velmora::storage
