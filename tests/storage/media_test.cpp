/*
 * Exercises fast file fingerprints and the functions that store, find and move cached media, all
 * on real files in a scratch folder. Fingerprints are compared with a second computation written
 * out here, so a change to the hashed layout shows up even if the storage code stays consistent
 * with itself. The cache tests pass in a manual clock and a seeded random source, which makes the
 * stored file names predictable.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "storage/file_io.hpp"
#include "storage/fingerprint.hpp"
#include "storage/media_cache.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

std::string data_url(std::string_view body, std::string_view mime = "image/png") {
  return "data:" + std::string(mime) + ";base64," + core::base64_encode(testing::bytes_of(body));
}

void set_mtime_millis(const std::filesystem::path& path, long millis) {
  // utimes takes the access time first and the modification time second, each as seconds and
  // microseconds: 1700000000123 ms becomes 1700000000 s and 123000 us.
  const timeval times[2] = {{millis / 1000, (millis % 1000) * 1000}, {millis / 1000, (millis % 1000) * 1000}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// The fingerprint computed independently: tag, size, time, the head and (above 128 KiB) the tail.
std::string expected_fingerprint(const std::string& content, std::uint64_t millis) {
  std::string input = "velmora-fast-fingerprint-v1";
  // Size goes in before time; swapping them would change every hash.
  for (const std::uint64_t value : {std::uint64_t{content.size()}, millis}) {
    // Each value adds eight bytes, lowest first, whatever the byte order of the machine: 131073
    // becomes 01 00 02 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) input += static_cast<char>(value >> (8 * i));
  }
  input += content.substr(0, 65536);
  // At exactly 131072 bytes no tail is added, so the second half of such a file is not hashed. One
  // byte more and the tail starts at offset 65537.
  if (content.size() > 131072) input += content.substr(content.size() - 65536);
  return core::to_hex_lower(core::sha256(testing::bytes_of(input)));
}

// --- fingerprints ------------------------------------------------------------

TEST(FastFingerprint, HashesTagSizeTimeAndTheSampledBytes) {
  ScratchDir dir;
  // The smallest size that gets a tail. The marked first byte lies in the head sample and the
  // marked last byte in the tail sample, so leaving out either changes the hash.
  std::string big(131073, 'm');
  big.front() = 'F';
  big.back() = 'L';
  const std::pair<std::string, std::string> files[] = {
      {"empty", ""}, {"exact", std::string(131072, 'e')}, {"big", big}};
  for (const auto& [name, content] : files) {
    write_file(dir / name, content);
    set_mtime_millis(dir / name, 1'700'000'000'123);
    auto print = fast_file_fingerprint((dir / name).string(), velmora::test::kept());
    ASSERT_TRUE(print) << name;
    EXPECT_EQ(print->fingerprint, expected_fingerprint(content, 1'700'000'000'123)) << name;
    EXPECT_EQ(print->size, content.size());
    EXPECT_EQ(print->modified_at, 1'700'000'000'123u);
    EXPECT_EQ(print->path, (std::filesystem::canonical(dir.path()) / name).string());
  }
}

// With 400000 bytes the samples cover offsets 0 to 65535 and 334464 to the end. An edit at 200000
// that keeps size and time is therefore invisible, and equal fingerprints do not prove equal
// content.
TEST(FastFingerprint, SeesOnlyTheSamplesAndTheTime) {
  ScratchDir dir;
  std::string one(400'000, 'x');
  std::string two = one;
  two[200'000] = 'y';  // between the samples
  write_file(dir / "one", one);
  write_file(dir / "two", two);
  set_mtime_millis(dir / "one", 5000);
  set_mtime_millis(dir / "two", 5000);
  EXPECT_EQ(fast_file_fingerprint((dir / "one").string(), velmora::test::kept())->fingerprint,
            fast_file_fingerprint((dir / "two").string(), velmora::test::kept())->fingerprint);
  set_mtime_millis(dir / "two", 6000);
  EXPECT_NE(fast_file_fingerprint((dir / "one").string(), velmora::test::kept())->fingerprint,
            fast_file_fingerprint((dir / "two").string(), velmora::test::kept())->fingerprint);

  EXPECT_EQ(fast_file_fingerprint(dir.path().string(), velmora::test::kept()).error(), "not a local file");
  EXPECT_EQ(fast_file_fingerprint((dir / "missing").string(), velmora::test::kept()).error(), "not a local file");
  // A file address is accepted as well as a plain path.
  EXPECT_TRUE(fast_file_fingerprint("file://" + (dir / "one").string(), velmora::test::kept()));
}

// --- the local media cache -------------------------------------------------------

TEST(LocalMediaCache, StoresOncePerContentAndExtension) {
  ScratchDir dir;
  core::ManualClock clock(1000);
  core::SeededRandom seeded(3);
  const auto folder = dir / "uploads";
  auto first = local_media_cache_path(folder, velmora::test::kept(), "a.png", data_url("picture"), clock, seeded);
  ASSERT_TRUE(first);
  // The prefix is the clock in nanoseconds: 1000 ms gives 1000000000.
  EXPECT_EQ(std::filesystem::path(*first).filename(), "1000000000_a.png");
  EXPECT_EQ(read_file(*first), "picture");

  clock.advance(std::chrono::milliseconds(1));
  // The same bytes under another name return the file already stored; the extension is matched
  // without regard to case, so .PNG finds .png.
  EXPECT_EQ(local_media_cache_path(folder, velmora::test::kept(), "other name.PNG", data_url("picture"), clock, seeded)
                .value(),
            *first);
  auto as_jpeg = local_media_cache_path(folder, velmora::test::kept(), "a.jpg", data_url("picture"), clock, seeded);
  ASSERT_TRUE(as_jpeg);
  EXPECT_NE(*as_jpeg, *first);

  auto bare = local_media_cache_path(folder, velmora::test::kept(), "no extension", data_url("picture"), clock, seeded);
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::filesystem::path(*bare).filename(), "1001000000_no extension");
  // Three files for four successful calls, since the second one reused the first file.
  EXPECT_EQ(names_in(folder).size(), 3u);

  // QUJ is one character short of a full base64 group, and the decoder's error reaches the caller
  // unchanged.
  EXPECT_EQ(local_media_cache_path(folder, velmora::test::kept(), "x.png", "data:image/png;base64,QUJ", clock, seeded)
                .error(),
            "Invalid padding");
}

TEST(LocalMediaCache, SameNameAndClockStillNeverOverwrites) {
  ScratchDir dir;
  core::ManualClock clock(7);
  core::SeededRandom seeded(3);
  // Name and clock are equal for both calls, so the time prefix alone cannot keep the two files
  // apart.
  auto first = local_media_cache_path(dir.path(), velmora::test::kept(), "a.png", data_url("one"), clock, seeded);
  auto second = local_media_cache_path(dir.path(), velmora::test::kept(), "a.png", data_url("two"), clock, seeded);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(read_file(*second), "two");
}

TEST(FindCachedWebFile, MatchesExtensionSizeAndContent) {
  ScratchDir dir;
  write_file(dir / "src/a.png", "same");
  write_file(dir / "cache/b.png", "same");
  write_file(dir / "cache/c.jpeg", "same");
  write_file(dir / "cache/d.png", "diff");
  // Only b.png passes all three checks: c.jpeg has the same bytes but another extension, and d.png
  // has the same extension and size but other bytes.
  auto found = find_cached_web_file(dir / "src/a.png", dir / "cache", velmora::test::kept());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::filesystem::canonical(dir / "cache/b.png"));
  // The optional last argument leaves one file out of the search. Finding nothing is a success
  // that holds nullopt.
  EXPECT_EQ(find_cached_web_file(dir / "src/a.png", dir / "cache", velmora::test::kept(), dir / "cache/b.png").value(),
            std::nullopt);
  EXPECT_EQ(find_cached_web_file(dir / "cache/b.png", dir / "cache", velmora::test::kept()).value(),
            std::nullopt);  // not itself
  // A missing source or cache folder is an error, unlike a search that finds no match.
  EXPECT_FALSE(find_cached_web_file(dir / "src/missing.png", dir / "cache", velmora::test::kept()));
  EXPECT_FALSE(find_cached_web_file(dir / "src/a.png", dir / "no-folder", velmora::test::kept()));
}

TEST(MoveFileByCopy, CopiesThenDeletesTheSource) {
  ScratchDir dir;
  write_file(dir / "from.png", "moved");
  write_file(dir / "to.png", "old");
  ASSERT_TRUE(move_file_by_copy(dir / "from.png", dir / "to.png"));
  EXPECT_EQ(read_file(dir / "to.png"), "moved");
  EXPECT_FALSE(std::filesystem::exists(dir / "from.png"));
  // The failed second call must leave the destination as it was, so the source has to be opened
  // before the target is touched.
  EXPECT_FALSE(move_file_by_copy(dir / "from.png", dir / "to.png"));  // nothing to copy
  EXPECT_EQ(read_file(dir / "to.png"), "moved");
}

}  // namespace
}  // namespace velmora::storage
