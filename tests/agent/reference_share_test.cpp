// The upload items of the reference-image share, and where a workbench tab
// may navigate.
#include "agent/reference_share.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "core/url.hpp"
#include "reference_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::agent {
namespace {

using velmora::test::TempDir;

// The encoder takes bytes, so the string's characters are viewed as unsigned without copying them.
std::string share_data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," +
         core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// File paths and data URLs may be mixed, and both give the same kind of item. The file name
// follows the source's position, counted from 0, so thirteen sources end at reference-12.png.
TEST(ReferenceShare, ItemsFollowTheSourcesUpToThirteen) {
  TempDir dir;
  const std::string png = reference_test::png_picture(16, 16);
  // The stream is a temporary, so the file is closed at the end of this statement and complete
  // before the build reads it.
  std::ofstream(dir / "a.png", std::ios::binary) << png;
  std::vector<std::string> sources(13, (dir / "a.png").string());
  sources[1] = share_data_url("image/png", png);
  sources.push_back("");  // the fourteenth is neither loaded nor reported

  auto items = build_reference_share_items(sources, velmora::test::kept());
  ASSERT_TRUE(items) << items.error().position;
  ASSERT_EQ(items->size(), 13u);
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& item = (*items)[i];
    EXPECT_EQ(item.filename, "reference-" + std::to_string(i) + ".png");
    EXPECT_EQ(item.mime, "image/png");
    auto decoded = core::base64_decode(item.data);
    ASSERT_TRUE(decoded);
    // byte_length is the size of the picture itself, not of its longer base64 text.
    EXPECT_EQ(decoded->size(), item.byte_length);
    EXPECT_EQ(item.data.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(build_reference_share_items({}, velmora::test::kept())->empty());
}

// Positions count from 0. With an empty source before the video, the answer is load_failed at 0
// and the video is not reported.
TEST(ReferenceShare, TheFirstFailingSourceEndsTheBuild) {
  TempDir dir;
  const std::string png = reference_test::png_picture(16, 16);
  const std::string picture = share_data_url("image/png", png);
  // The length is given because the text starts with zero bytes, which would otherwise end it. The
  // literal is split so that the "f" is not read as part of the hex escape.
  const std::string video = share_data_url("video/mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
  using R = ReferenceShareFailureReason;
  const std::vector<std::pair<std::vector<std::string>, ReferenceShareFailure>> cases = {
      {{picture, video, picture}, {1, R::not_an_image}},
      {{picture, picture, "  "}, {2, R::load_failed}},
      {{(dir / "missing.png").string()}, {0, R::load_failed}},
      {{"", video}, {0, R::load_failed}},
  };
  for (const auto& [sources, failure] : cases) {
    auto items = build_reference_share_items(sources, velmora::test::kept());
    ASSERT_FALSE(items) << failure.position;
    EXPECT_EQ(items.error(), failure);
  }
}

}  // namespace
}  // namespace velmora::agent
