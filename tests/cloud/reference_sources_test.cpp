// Reference images made sendable, and the mask checks.
#include "cloud/reference_sources.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud_test_images.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::cloud {
namespace {

using test::data_url;
using test::ok;

// Binary mode keeps the image bytes unchanged on every platform. The stream is a temporary that is
// closed at the end of the statement, so the file is complete before the code under test opens it.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

TEST(StoredReferenceKey, OnlyPlainSegmentsUnderThePrefix) {
  // The refused texts cover empty and dot segments, a trailing slash, query and fragment marks, a
  // backslash, a control character and a prefix in the wrong case.
  const struct {
    std::string_view text;
    bool key;
  } cases[] = {
      {"reference-images/a/b.png", true},   {"reference-images/x", true},
      {"reference-images/", false},         {"reference-images/a/../b", false},
      {"reference-images/a//b", false},     {"reference-images/./b", false},
      {"reference-images/a?b", false},      {"reference-images/a#b", false},
      {"reference-images/a\\b", false},     {"reference-images/a\x01", false},
      {"Reference-images/a/b", false},      {"reference-images/a/", false},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(is_stored_reference_key(text), key) << text;
  // The prefix is 17 bytes long, so 1008 more make 1025 and are refused, while 1007 make exactly
  // 1024 and pass.
  EXPECT_FALSE(is_stored_reference_key("reference-images/" + std::string(1008, 'a')));
  EXPECT_TRUE(is_stored_reference_key("reference-images/" + std::string(1007, 'a')));
}

TEST(ReferenceSources, KeysAndAddressesPassDataUrlsAndFilesAreInlined) {
  test::TempDir dir;
  write_bytes(dir / "ref.png", test::tiny_png());
  const std::string png_url = data_url("image/png", test::tiny_png());
  const auto normalised =
      ok(check_generation_reference_source({" reference-images/a/b.png ", "https://example.com/x.png", png_url,
                                            (dir / "ref.png").string(), "file://" + (dir / "ref.png").string()},
                                           velmora::test::kept()));
  EXPECT_EQ(normalised, (std::vector<std::string>{"reference-images/a/b.png", "https://example.com/x.png", png_url,
                                                  png_url, png_url}));
}

TEST(ReferenceSources, TheFirstFailingEntryIsNamedByItsNumber) {
  // Entries are counted from one, so the blank second entry is reported as image 2 although the
  // first one was fine.
  EXPECT_EQ(check_generation_reference_source({"https://a.example/x.png", "  "}, velmora::test::kept()).error(),
            "invalid_request: reference image 2 could not be read: empty image source");
  EXPECT_EQ(check_generation_reference_source({"no/such/file.png"}, velmora::test::kept()).error(),
            "invalid_request: reference image 1 is not a readable local image, HTTP URL, or data URL");
  // A key with a dot segment is not a stored key, and it ends with the same text as a missing
  // local file.
  EXPECT_EQ(check_generation_reference_source({"reference-images/a/../b"}, velmora::test::kept()).error(),
            "invalid_request: reference image 1 is not a readable local image, HTTP URL, or data URL");
  // Only the start is compared, since the rest of the text is the decoder's own detail. "abc" has
  // three characters where padded Base64 needs a multiple of four.
  EXPECT_EQ(check_generation_reference_source({"data:image/png;base64,abc"}, velmora::test::kept())
                .error()
                .find("invalid_request: reference image 1 could not be read: 参考图 Base64 解析失败："),
            0u);
}

TEST(MaskImage, ChecksRunInOrderAndProveAReadablePng) {
  const std::string png = data_url("image/png", test::tiny_png());
  EXPECT_TRUE(check_mask_image(png));
  // Half of the image is still encoded as valid Base64 under the right media type, so just an
  // attempt to decode the picture can find the damage.
  const std::string truncated_png = [&] {
    auto bytes = test::tiny_png();
    bytes.resize(bytes.size() / 2);
    return data_url("image/png", bytes);
  }();
  // The media type is matched by case, so image/PNG is refused even with real PNG bytes. The
  // oversized mask would decode to three quarters of the limit, which shows that the length of the
  // text is what counts, and that it is checked before the content.
  const struct {
    std::string mask;
    std::string_view error;
  } cases[] = {
      {data_url("image/jpeg", test::tiny_jpeg()), "invalid_request: Mask 必须是 PNG 图片"},
      {data_url("image/PNG", test::tiny_png()), "invalid_request: Mask 必须是 PNG 图片"},
      {"data:image/png;base64," + std::string(kMaxReferenceImageBytes, 'A'), "invalid_request: Mask 图片数据过大"},
      {png.substr(0, png.size() - 1), "invalid_request: Mask PNG Base64 无效"},
      {png + ",AAAA", "invalid_request: Mask PNG Base64 无效"},
      {data_url("image/png", test::tiny_jpeg()), "invalid_request: Mask PNG 图片损坏"},
      {truncated_png, "invalid_request: Mask PNG 图片损坏"},
  };
  for (const auto& [mask, error] : cases) {
    const auto checked = check_mask_image(mask);
    // Masks can be megabytes long, so a failure message shows just the first 40 characters.
    ASSERT_FALSE(checked) << mask.substr(0, 40);
    EXPECT_EQ(checked.error(), error) << mask.substr(0, 40);
  }
}

}  // namespace
}  // namespace velmora::cloud
