// Creating files by temporary twin and a rename that never replaces.
#include "harness/local_computer/atomic_create.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "core/random.hpp"
#include "core/sha.hpp"
#include "local_computer_fixture.hpp"
#include "platform/os_error.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness::local_computer {
namespace {

using testing::leftover_twins;
using testing::write_file;

// One source for the whole program, so no two twins share a name.
core::Random& test_random() {
  // The static is built on the first call and keeps its state afterwards, so the names a test gets
  // depend on which tests ran before it. An assertion must not expect a particular name.
  static core::SeededRandom random(37);
  return random;
}

// Hashes the bytes held in memory, which gives the copy tests a digest that does not depend on
// what was read from or written to disk.
std::string sha256_hex(std::string_view bytes) {
  return core::to_hex_lower(core::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Copies `source` to `destination` the way the tool does: opened first, its
// metadata taken then.
core::Result<core::Json> copy_opened(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const LocalStopFlag& stopped = {}) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat opened {};
  ::fstat(fd, &opened);
  // The metadata in `opened` is a snapshot from before the copy starts. The source-change cases
  // rely on this: whatever their stop flag does to the file happens after the snapshot and so
  // differs from it.
  auto result = copy_file_atomically(fd, opened, destination, stopped, velmora::test::kept(), test_random());
  ::close(fd);
  return result;
}

TEST(AtomicCreate, TemporaryNamesAreFreshAndWellFormed) {
  core::SeededRandom random(7);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto name = temporary_name(random);
    // regex_match has to cover the whole name: 8 characters of prefix, 16 hex digits and 4 of
    // suffix, 28 in all. leftover_twins searches for the same prefix, so if it changed in one
    // place alone, the leftover checks would pass without finding anything.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.davore-[0-9a-f]{16}\.tmp)"))) << name;
    seen.insert(name);
  }
  // The set drops duplicates, so 20 names remain only if no two draws were equal.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AtomicCreate, WritesNewFilesAndNeverReplacesAnything) {
  test::TempDir dir;
  auto made = write_text_atomically(dir / "new.txt", "第一行\r\n", {}, velmora::test::kept(), test_random());
  ASSERT_TRUE(made.has_value()) << made.error();
  // The three Chinese characters take 3 bytes each in UTF-8, and CR and LF add 2, so 9 + 2 = 11.
  // The line ending is kept as given.
  EXPECT_EQ(*made, (core::Json{{"path", (dir / "new.txt").string()}, {"created", true}, {"bytes", 11}}));
  EXPECT_EQ(test::read_file_text(dir / "new.txt"), "第一行\r\n");

  write_file(dir / "old.txt", "keep me");
  std::filesystem::create_directory(dir / "folder");
  // A plain rename would silently replace the two files and fail with EISDIR on the folder. Here
  // the three names get the same EEXIST, and "new.txt" shows that a file made by an earlier call
  // is protected too.
  for (const char* taken : {"old.txt", "folder", "new.txt"}) {
    const auto again = write_text_atomically(dir / taken, "other", {}, velmora::test::kept(), test_random());
    EXPECT_FALSE(again.has_value()) << taken;
    if (!again) {
      EXPECT_EQ(again.error(), platform::os_error_text(EEXIST)) << taken;
    }
  }
  EXPECT_EQ(test::read_file_text(dir / "old.txt"), "keep me");
  EXPECT_EQ(test::read_file_text(dir / "new.txt"), "第一行\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
  EXPECT_TRUE(leftover_twins(dir.path()).empty());

  // The flag asks for a stop at its first look, so neither the target nor its twin may remain.
  const auto stopped = write_text_atomically(
      dir / "late.txt", "x", [] { return true; }, velmora::test::kept(), test_random());
  EXPECT_EQ(stopped.error(), kLocalStoppedText);
  EXPECT_FALSE(std::filesystem::exists(dir / "late.txt"));
  EXPECT_TRUE(leftover_twins(dir.path()).empty());

  // The parent folder "none" does not exist and is not created on the way.
  const auto missing = write_text_atomically(dir / "none" / "a.txt", "x", {}, velmora::test::kept(), test_random());
  EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
}

TEST(AtomicCreate, CopiesWholeFilesWithTheirDigest) {
  test::TempDir dir;
  // The sizes sit around the buffer's edge: nothing to read, exactly one full buffer, and one byte
  // that needs a second read.
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {{"empty", 0}, {"one-buffer", kCopyBufferBytes}, {"one-more", kCopyBufferBytes + 1}, {"small", 5}};
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // 251 is prime, so the pattern runs through 251 different values (0, 131, 11, 142 and so on)
    // before it repeats. A buffer written twice or out of place would therefore normally show in
    // the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    write_file(dir / c.name, content);
    const auto target = dir / (std::string(c.name) + ".copy");
    const auto copied = copy_opened(dir / c.name, target);
    ASSERT_TRUE(copied.has_value()) << c.name << ": " << copied.error();
    EXPECT_EQ((*copied)["bytes"], c.size) << c.name;
    EXPECT_EQ((*copied)["sha256"], sha256_hex(content)) << c.name;
    EXPECT_EQ((*copied)["path"], target.string());
    EXPECT_EQ(test::read_file_text(target), content) << c.name;
  }
  // This is the well-known SHA-256 of no bytes, written out so that it also checks the helper used
  // in the loop.
  EXPECT_EQ(copy_opened(dir / "empty", dir / "x")->at("sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(copy_opened(dir / "small", dir / "one-buffer").error(), platform::os_error_text(EEXIST));
  EXPECT_TRUE(leftover_twins(dir.path()).empty());
}

TEST(AtomicCreate, ACopyStopsOrRefusesWhenItsSourceChanges) {
  test::TempDir dir;
  const auto source = dir / "big.bin";
  // With three buffers, the second look comes after the first buffer, while two are still unread,
  // so the change falls in the middle of the copy.
  write_file(source, std::string(3 * kCopyBufferBytes, 'a'));
  // The stop flag is read at every checkpoint: before the first read and
  // after each buffer. These flags act on the second look.
  const auto on_second_look = [](std::function<bool()> act) {
    // std::function may copy the lambda, so the count lives behind a shared_ptr and the copies go
    // on counting together.
    return [act, looks = std::make_shared<int>(0)] { return ++*looks == 2 ? act() : false; };
  };
  const struct {
    const char* what;
    LocalStopFlag stopped;
    std::string error;
  } cases[] = {
      {"stop mid-way", on_second_look([] { return true; }), std::string(kLocalStoppedText)},
      {"appended to", on_second_look([&] {
         // The temporary stream closes at the end of this statement, so the four bytes are in the
         // file before the copy goes on. Returning false means that the copy has to notice the
         // change itself.
         std::ofstream(source, std::ios::app) << "more";
         return false;
       }),
       std::string(kSourceChangedText)},
      {"touched", on_second_look([&] {
         // UTIME_OMIT leaves the access time alone, and the modification time moves to second
         // 1,000,000. Size and content stay the same, so the time alone must give the change away.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
         ::utimensat(AT_FDCWD, source.c_str(), times, 0);
         return false;
       }),
       std::string(kSourceChangedText)},
  };
  // The cases share one source, and "touched" starts with the four bytes appended before it. That
  // does no harm, because copy_opened takes new metadata for each case.
  for (const auto& c : cases) {
    const auto copied = copy_opened(source, dir / "out.bin", c.stopped);
    EXPECT_FALSE(copied.has_value()) << c.what;
    if (!copied) {
      EXPECT_EQ(copied.error(), c.error) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin")) << c.what;
    EXPECT_TRUE(leftover_twins(dir.path()).empty()) << c.what;
  }
}

}  // namespace
}  // namespace velmora::harness::local_computer
