// The thumbnail cache: made once, found again by the source's fingerprint,
// made again when unreadable.
#include "files/thumbnail_files.hpp"

#include <gtest/gtest.h>

#include "core/random.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/picture_support.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::files {
namespace {

using imaging::read_image_size;
using imaging::testing::png_bytes;
using imaging::testing::solid_picture;
using storage::testing::ScratchDir;
using storage::testing::write_file;

// Names the twins a thumbnail is written through.
core::SeededRandom thumbnail_twins(7);

TEST(Thumbnails, AreMadeOnceAndFoundAgain) {
  ScratchDir dir;
  write_file(dir / "wide.png", png_bytes(solid_picture(4000, 1000, {0, 128, 255, 255})));
  // The longer side is brought down to 512 and the other follows in proportion: 4000 to 512 is a
  // factor of 0.128, and 1000 times 0.128 is 128.
  auto made = ensure_image_thumbnail_file(dir / "cache", (dir / "wide.png").string(), 512, velmora::test::kept(),
                                          thumbnail_twins);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->cache_hit);
  EXPECT_EQ(made->width, 512u);
  EXPECT_EQ(made->height, 128u);
  EXPECT_EQ(made->size, 512u);
  const std::filesystem::path path = made->path;
  EXPECT_EQ(path.parent_path(), dir / "cache/thumbs/512");
  EXPECT_EQ(path.filename(), made->fingerprint + ".alpha-v2.jpg");
  // The size is read back from the written file, so the reported numbers cannot be right while the
  // picture on disk is wrong.
  auto header = read_image_size(path, velmora::test::kept());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 512u);
  EXPECT_EQ(header->height, 128u);
  EXPECT_EQ(storage::testing::names_in(path.parent_path()).size(), 1u);  // no twin left

  // Both the file URL and the request for 300 must lead to the thumbnail already made: the URL
  // names the same source, and 300 is served from the 512 folder.
  auto again = ensure_image_thumbnail_file(dir / "cache", "file://" + (dir / "wide.png").string(), 300,
                                           velmora::test::kept(), thumbnail_twins);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->cache_hit);
  EXPECT_EQ(again->width, 512u);
  EXPECT_EQ(again->path, made->path);
}

TEST(Thumbnails, AnUnreadableThumbnailIsMadeAgain) {
  ScratchDir dir;
  write_file(dir / "small.png", png_bytes(solid_picture(100, 50, {1, 2, 3, 255})));
  // A size of 0 is accepted, and a picture this small keeps its 100 by 50 pixels instead of being
  // enlarged.
  auto made = ensure_image_thumbnail_file(dir / "cache", (dir / "small.png").string(), 0, velmora::test::kept(),
                                          thumbnail_twins);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width, 100u);
  EXPECT_EQ(made->height, 50u);
  // The source stays untouched, so its fingerprint still leads to this file. Only trying to read
  // the thumbnail can reveal the damage, and the second call must then report no cache hit.
  write_file(made->path, "torn");
  auto again = ensure_image_thumbnail_file(dir / "cache", (dir / "small.png").string(), 0, velmora::test::kept(),
                                           thumbnail_twins);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cache_hit);
  EXPECT_EQ(read_image_size(again->path, velmora::test::kept())->width, 100u);
}

TEST(Thumbnails, FailuresNameTheirCause) {
  ScratchDir dir;
  write_file(dir / "text.png", "not an image");
  // The two failures are told apart by their text: a source that does not exist, and one that
  // exists but whose content is no image despite its .png name.
  EXPECT_EQ(ensure_image_thumbnail_file(dir / "cache", (dir / "missing.png").string(), 512, velmora::test::kept(),
                                        thumbnail_twins)
                .error(),
            "not a local file");
  EXPECT_EQ(ensure_image_thumbnail_file(dir / "cache", (dir / "text.png").string(), 512, velmora::test::kept(),
                                        thumbnail_twins)
                .error(),
            "The image format could not be determined");
}

}  // namespace
}  // namespace velmora::files
