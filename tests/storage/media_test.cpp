#include <gtest/gtest.h>
#include <sys/time.h>

#include <regex>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "storage/file_io.hpp"
#include "storage/fingerprint.hpp"
#include "storage/local_media.hpp"
#include "storage/media_cache.hpp"
#include "storage/result_directories.hpp"
#include "storage_test_support.hpp"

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
  const timeval times[2] = {{millis / 1000, (millis % 1000) * 1000}, {millis / 1000, (millis % 1000) * 1000}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// The fingerprint computed independently: tag, size, time, the head and (above 128 KiB) the tail.
std::string expected_fingerprint(const std::string& content, std::uint64_t millis) {
  std::string input = "velmora-fast-fingerprint-v1";
  for (const std::uint64_t value : {std::uint64_t{content.size()}, millis}) {
    for (int i = 0; i < 8; ++i) input += static_cast<char>(value >> (8 * i));
  }
  input += content.substr(0, 65536);
  if (content.size() > 131072) input += content.substr(content.size() - 65536);
  return core::to_hex_lower(core::sha256(testing::bytes_of(input)));
}

// --- fingerprints ------------------------------------------------------------

TEST(FastFingerprint, HashesTagSizeTimeAndTheSampledBytes) {
  ScratchDir dir;
  std::string big(131073, 'm');
  big.front() = 'F';
  big.back() = 'L';
  const std::pair<std::string, std::string> files[] = {
      {"empty", ""}, {"exact", std::string(131072, 'e')}, {"big", big}};
  for (const auto& [name, content] : files) {
    write_file(dir / name, content);
    set_mtime_millis(dir / name, 1'700'000'000'123);
    auto print = fast_file_fingerprint((dir / name).string());
    ASSERT_TRUE(print) << name;
    EXPECT_EQ(print->fingerprint, expected_fingerprint(content, 1'700'000'000'123)) << name;
    EXPECT_EQ(print->size, content.size());
    EXPECT_EQ(print->modified_at, 1'700'000'000'123u);
    EXPECT_EQ(print->path, (std::filesystem::canonical(dir.path()) / name).string());
  }
}

TEST(FastFingerprint, SeesOnlyTheSamplesAndTheTime) {
  ScratchDir dir;
  std::string one(400'000, 'x');
  std::string two = one;
  two[200'000] = 'y';  // between the samples
  write_file(dir / "one", one);
  write_file(dir / "two", two);
  set_mtime_millis(dir / "one", 5000);
  set_mtime_millis(dir / "two", 5000);
  EXPECT_EQ(fast_file_fingerprint((dir / "one").string())->fingerprint,
            fast_file_fingerprint((dir / "two").string())->fingerprint);
  set_mtime_millis(dir / "two", 6000);
  EXPECT_NE(fast_file_fingerprint((dir / "one").string())->fingerprint,
            fast_file_fingerprint((dir / "two").string())->fingerprint);

  EXPECT_EQ(fast_file_fingerprint(dir.path().string()).error(), "not a local file");
  EXPECT_EQ(fast_file_fingerprint((dir / "missing").string()).error(), "not a local file");
  EXPECT_TRUE(fast_file_fingerprint("file://" + (dir / "one").string()));
}

// --- the local media cache -------------------------------------------------------

TEST(LocalMediaCache, StoresOncePerContentAndExtension) {
  ScratchDir dir;
  core::ManualClock clock(1000);
  const auto folder = dir / "uploads";
  auto first = local_media_cache_path(folder, "a.png", data_url("picture"), clock);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::filesystem::path(*first).filename(), "1000000000_a.png");
  EXPECT_EQ(read_file(*first), "picture");

  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(local_media_cache_path(folder, "other name.PNG", data_url("picture"), clock).value(), *first);
  auto as_jpeg = local_media_cache_path(folder, "a.jpg", data_url("picture"), clock);
  ASSERT_TRUE(as_jpeg);
  EXPECT_NE(*as_jpeg, *first);

  auto bare = local_media_cache_path(folder, "no extension", data_url("picture"), clock);
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::filesystem::path(*bare).filename(), "1001000000_no extension");
  EXPECT_EQ(names_in(folder).size(), 3u);

  EXPECT_EQ(local_media_cache_path(folder, "x.png", "data:image/png;base64,QUJ", clock).error(), "Invalid padding");
}

TEST(LocalMediaCache, SameNameAndClockStillNeverOverwrites) {
  ScratchDir dir;
  core::ManualClock clock(7);
  auto first = local_media_cache_path(dir.path(), "a.png", data_url("one"), clock);
  auto second = local_media_cache_path(dir.path(), "a.png", data_url("two"), clock);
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
  auto found = find_cached_web_file(dir / "src/a.png", dir / "cache");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::filesystem::canonical(dir / "cache/b.png"));
  EXPECT_EQ(find_cached_web_file(dir / "src/a.png", dir / "cache", dir / "cache/b.png").value(), std::nullopt);
  EXPECT_EQ(find_cached_web_file(dir / "cache/b.png", dir / "cache").value(), std::nullopt);  // not itself
  EXPECT_FALSE(find_cached_web_file(dir / "src/missing.png", dir / "cache"));
  EXPECT_FALSE(find_cached_web_file(dir / "src/a.png", dir / "no-folder"));
}

// --- cache_local_file_to_dir -------------------------------------------------------

class CacheLocalFileTest : public ::testing::Test {
 protected:
  core::Result<std::string> cache(const std::filesystem::path& path, std::optional<std::string> dir = std::nullopt) {
    return cache_local_file_to_dir(app_data_, path.string(), dir, clock_);
  }
  ScratchDir root_;
  std::filesystem::path app_data_ = root_ / "app-data";
  std::filesystem::path cache_dir_ = app_data_ / "web_image_cache";
  core::ManualClock clock_{42};
};

TEST_F(CacheLocalFileTest, LeavesWhatIsNoRegularFileAlone) {
  EXPECT_EQ(cache(root_ / "missing.png").value(), (root_ / "missing.png").string());
  EXPECT_EQ(cache(root_.path()).value(), root_.path().string());
  EXPECT_FALSE(std::filesystem::exists(cache_dir_));
}

TEST_F(CacheLocalFileTest, CopiesOnceAndNumbersOtherContentUnderTheSameName) {
  write_file(root_ / "one/a.png", "first");
  write_file(root_ / "two/a.png", "second");
  auto copied = cache(root_ / "one/a.png");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, (std::filesystem::canonical(cache_dir_) / "a.png").string());
  EXPECT_EQ(cache(root_ / "one/a.png").value(), *copied);  // identical copy reused
  EXPECT_EQ(cache(*copied).value(), *copied);              // already inside: nothing copied
  auto numbered = cache(root_ / "two/a.png");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(std::filesystem::path(*numbered).filename(), "a_2.png");
  EXPECT_EQ(read_file(*numbered), "second");
}

TEST_F(CacheLocalFileTest, NeverOverwritesWhenEveryNumberedNameIsTaken) {
  write_file(cache_dir_ / "x.png", "taken");
  for (int n = 2; n <= 999; ++n) write_file(cache_dir_ / ("x_" + std::to_string(n) + ".png"), "taken " + std::to_string(n));
  write_file(root_ / "x.png", "mine");
  auto copied = cache(root_ / "x.png");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(*copied).filename().string(), std::regex("x-[0-9a-f]{16}\\.png")))
      << *copied;
  EXPECT_EQ(read_file(*copied), "mine");
  EXPECT_EQ(read_file(cache_dir_ / "x.png"), "taken");
}

TEST_F(CacheLocalFileTest, UsesTheNamedFolder) {
  write_file(root_ / "a.webp", "w");
  auto copied = cache(root_ / "a.webp", "pictures");
  ASSERT_TRUE(copied);
  EXPECT_EQ(std::filesystem::path(*copied).parent_path(), std::filesystem::canonical(app_data_ / "pictures"));
  write_file(app_data_ / "web_image_cache_dir.txt", "  " + (root_ / "configured").string() + "\n");
  auto configured = cache(root_ / "a.webp", "   ");
  ASSERT_TRUE(configured);
  EXPECT_EQ(std::filesystem::path(*configured).parent_path(), std::filesystem::canonical(root_ / "configured"));
}

// --- save_dropped_file and save_item_source_as ---------------------------------------------

TEST(SaveDroppedFile, GoesToUploadsOrTheResultMediaFolder) {
  ScratchDir root;
  const auto app_data = root / "app-data";
  auto plain = save_dropped_file(app_data, "drop.png", data_url("d1"), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::filesystem::path(*plain).parent_path(), app_data / "uploads");
  auto generated = save_dropped_file(app_data, "gen.png", data_url("d2"), true);
  ASSERT_TRUE(generated);
  EXPECT_EQ(std::filesystem::path(*generated).parent_path(), app_data / "uploads");  // no result directory chosen

  std::filesystem::create_directories(root / "results");
  ASSERT_TRUE(save_result_directories(app_data, root / "results"));
  generated = save_dropped_file(app_data, "gen.png", data_url("d3"), true);
  ASSERT_TRUE(generated);
  EXPECT_EQ(std::filesystem::path(*generated).parent_path(), std::filesystem::canonical(root / "results") / "media");
}

TEST(SaveItemSourceAs, WritesEachKindOfSource) {
  ScratchDir dir;
  write_file(dir / "local.bin", "local bytes");
  std::filesystem::create_directories(dir / "a-folder");
  std::vector<DownloadRequest> downloads;
  const Downloader download = [&](const DownloadRequest& request) -> core::Result<void> {
    downloads.push_back(request);
    return {};
  };
  struct Case {
    SaveItemSourceRequest request;
    std::optional<std::string> written;  // the dest's content, or none for an error
    std::string error;
  } cases[] = {
      {{"ignored", "t1", "abc", "text"}, "abc", ""},
      {{"ignored", "t2", std::nullopt, "text"}, "", ""},
      {{"   ", "t3", "fallback", std::nullopt}, "fallback", ""},
      {{"  ", "t4", std::nullopt, std::nullopt}, std::nullopt, "empty source"},
      {{"  " + data_url("decoded") + "  ", "t5", std::nullopt, "image"}, "decoded", ""},
      {{"file://" + (dir / "local.bin").string(), "t6", std::nullopt, std::nullopt}, "local bytes", ""},
      {{"HTTP://example.test/a.png", "t7", std::nullopt, std::nullopt}, std::nullopt,
       "unsupported source: HTTP://example.test/a.png"},
      {{(dir / "a-folder").string(), "t8", std::nullopt, std::nullopt}, std::nullopt,
       "unsupported source: " + (dir / "a-folder").string()},
      {{"data:x,QUJ", "t9", std::nullopt, std::nullopt}, std::nullopt, "Invalid padding"},
  };
  for (auto& [request, written, error] : cases) {
    request.dest = (dir / request.dest).string();
    auto saved = save_item_source_as(request, download);
    if (written) {
      ASSERT_TRUE(saved) << request.dest << ": " << saved.error();
      EXPECT_EQ(read_file(request.dest), *written);
    } else {
      ASSERT_FALSE(saved) << request.dest;
      EXPECT_EQ(saved.error(), error);
    }
  }
  EXPECT_TRUE(downloads.empty());

  ASSERT_TRUE(save_item_source_as({" https://example.test/v.mp4 ", "dl", std::nullopt, "video"}, download));
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].url, "https://example.test/v.mp4");
  EXPECT_EQ(downloads[0].target, "dl");
  EXPECT_EQ(downloads[0].kind, DownloadKind::Video);
  EXPECT_EQ(downloads[0].timeout, std::chrono::seconds(90));
  EXPECT_FALSE(downloads[0].rename_only);
  const auto unavailable = save_item_source_as({"http://example.test/a", "dl", std::nullopt, std::nullopt}, {});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "media downloads are not available in this build");
}

TEST(MoveFileByCopy, CopiesThenDeletesTheSource) {
  ScratchDir dir;
  write_file(dir / "from.png", "moved");
  write_file(dir / "to.png", "old");
  ASSERT_TRUE(move_file_by_copy(dir / "from.png", dir / "to.png"));
  EXPECT_EQ(read_file(dir / "to.png"), "moved");
  EXPECT_FALSE(std::filesystem::exists(dir / "from.png"));
  EXPECT_FALSE(move_file_by_copy(dir / "from.png", dir / "to.png"));  // nothing to copy
  EXPECT_EQ(read_file(dir / "to.png"), "moved");
}

}  // namespace
}  // namespace velmora::storage
