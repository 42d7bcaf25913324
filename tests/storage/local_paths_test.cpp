// File and asset URLs as paths, path kinds and path comparison.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/local_paths.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Percent escapes are decoded, but an incomplete one such as %4+ stays as written, and a plus
// stays a plus. Asset addresses lose their query and fragment and come back with a single leading
// slash, so %2F%2Fx.png gives /x.png, while doubled slashes inside a file address are kept.
TEST(FileOrAssetUrl, ConvertsFileAndAssetAddressesToAbsolutePaths) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file:///home/me/My%20Pics/a.png", "/home/me/My Pics/a.png"},
      {"  file:///home/me/a.png  ", "/home/me/a.png"},
      {"file:////srv//x.png", "/srv//x.png"},
      {"file://localhost/etc/x", "/etc/x"},
      {"file://file:///tmp/x", "/tmp/x"},
      {"file:///tmp/100%4+a+b", "/tmp/100%4+a+b"},
      {"asset://localhost/%2Fhome%2Fme%2Fa.png?v=2#top", "/home/me/a.png"},
      {"http://asset.localhost/home/me/a.png", "/home/me/a.png"},
      {"http://asset.localhost/%2F%2Fx.png", "/x.png"},
      {"asset://localhost/", std::nullopt},
      {"/plain/path.png", std::nullopt},
      {"https://example.test/a.png", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto path = file_or_asset_url_to_path(text);
    // Both sides are optionals, so a refused address has to give nullopt, not an empty path.
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, expected) << text;
  }
  // Names that are not UTF-8 stay reachable.
  EXPECT_EQ(file_or_asset_url_to_path("file:///tmp/%FF")->native(), "/tmp/\xFF");
}

TEST(PathRules, KindsFollowLinksAndComparisonsIgnoreDots) {
  ScratchDir dir;
  write_file(dir / "f.txt", "x");
  std::filesystem::create_symlink(dir / "f.txt", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_EQ(path_kind(dir.path()), PathKind::Directory);
  EXPECT_EQ(path_kind(dir / "f.txt"), PathKind::File);
  EXPECT_EQ(path_kind(dir / "link"), PathKind::File);
  EXPECT_EQ(path_kind(dir / "dangling"), PathKind::Missing);
  // path_kind judges the target of a link, this check the link itself, so the same entry is a File
  // above and refused here.
  EXPECT_FALSE(is_plain_regular_file(dir / "link"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "to-pipe");
  // A link to a pipe takes the kind of the pipe, and a device counts as Special too.
  for (const std::filesystem::path& special : {dir / "pipe", dir / "to-pipe", std::filesystem::path("/dev/null")}) {
    EXPECT_EQ(path_kind(special), PathKind::Special) << special;
  }

  EXPECT_TRUE(same_path("/a/./b/", "/a//b"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b/c.png", "/a/b"));
  // Containment goes by whole path components: /a/bc starts with the characters of /a/b but is a
  // sibling of it.
  EXPECT_FALSE(path_is_within("/a/bc/c.png", "/a/b"));
}

}  // namespace
}  // namespace velmora::storage
