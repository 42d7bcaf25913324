// The image enhancement through the stand-in engine, and its file handling.
#include <gtest/gtest.h>

#include <fstream>

#include "media/enhancement_image.hpp"
#include "media/media_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {
namespace {
namespace fs = std::filesystem;

TEST(ImageEnhancement, DoublesAThousandByEightHundredPng) {
  MediaHarness h;
  const fs::path source = h.root() / "photo.png";
  make_png(source, 1000, 800);
  // No output format or resize mode is given, so this also pins the defaults: a PNG, and "upscale"
  // in the file name.
  const core::Json result = h.app().call_ok("run_realesrgan_image_enhancement",
                                            {{"inputPath", source.string()}, {"scale", 2}, {"progressId", "img"}});
  EXPECT_EQ(fs::path(result["outputPath"].get<std::string>()).filename(), "photo_realesrgan_2x_upscale.png");
  EXPECT_EQ(result["width"], 2000);
  EXPECT_EQ(result["height"], 1600);
  EXPECT_EQ(result["fps"], nullptr);
  // The written file is probed as well, since the reported size alone would not show what was
  // really saved.
  const core::Json written = probe_stream(result["outputPath"].get<std::string>());
  EXPECT_EQ(written["width"], 2000);
  EXPECT_EQ(written["height"], 1600);
  const auto stages = h.stages();
  EXPECT_EQ(stages.front(), "preparing-image-input");
  EXPECT_EQ(stages.back(), "realesrgan-image-ready");
  // The work folder itself has to stay, because is_empty throws when the path is missing.
  EXPECT_TRUE(fs::is_empty(h.engines() / "upscaling/_work"));
}

TEST(ImageEnhancement, EngineFailureLeavesNoOutput) {
  MediaHarness h;
  const fs::path source = h.root() / "a.png";
  make_png(source, 40, 30);
  // Installing first creates the engine folder, so the "fail" marker can be placed before the
  // enhancement runs.
  h.app().call_ok("install_realesrgan_engine");
  std::ofstream(h.engines() / "upscaling/realesrgan-ncnn-vulkan-20220424-ubuntu/fail") << "";
  EXPECT_EQ(h.app().call_error("run_realesrgan_image_enhancement", {{"inputPath", source.string()}}),
            "图片增强[引擎执行]：显存或内存不足，请缩小图片或关闭占用显卡的程序后重试");
  // Both folders must exist and be empty: a failed run leaves neither a partial picture nor its
  // temporary input.
  EXPECT_TRUE(fs::is_empty(h.engines() / "upscaling/outputs"));
  EXPECT_TRUE(fs::is_empty(h.engines() / "upscaling/_work"));
}

TEST(ImageFiles, RecognisedByContentWithStageTexts) {
  TempDir dir;
  // make_png names the PNG encoder explicitly, so this file holds PNG data despite its .jpg name.
  // Reading it proves that the content decides.
  make_png(dir.path() / "really-png.jpg", 12, 10);
  auto size = media::read_image_dimensions(dir.path() / "really-png.jpg", velmora::test::kept());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 12u);
  std::ofstream(dir.path() / "text.png") << "hello";
  std::ofstream(dir.path() / "empty.png") << "";
  // Plain text and an empty file give the same answer, while a missing file below gets its own
  // text.
  for (const char* name : {"text.png", "empty.png"}) {
    EXPECT_EQ(media::read_image_dimensions(dir.path() / name, velmora::test::kept()).error(),
              "图片增强[识别格式]：图片内容不是受支持的格式，或文件已损坏；请重新导出为 PNG、JPG 或 WebP");
  }
  EXPECT_EQ(media::read_image_dimensions(dir.path() / "gone.png", velmora::test::kept()).error(),
            "图片增强[读取原图]：原文件不存在或已被移动，请重新接入图片");
  // "./a.png" is another spelling of the source, so the paths cannot be compared as plain strings.
  // a.png was never created, which shows that the refusal comes before any reading.
  EXPECT_EQ(media::convert_image_file(dir.path() / "a.png", velmora::test::kept(), dir.path() / "./a.png", 1, 1, "png")
                .error(),
            "图片增强[准备输入]：不能覆盖原文件");
  // One black RGBA pixel at half opacity, enough to reach the format check.
  imaging::Picture pixel{1, 1, 4, {0, 0, 0, 128}};
  EXPECT_EQ(media::save_image_file(pixel, dir.path() / "x.gif", "gif").error(), "图片增强[保存结果]：不支持的输出格式");
  // Blending puts a colour over white by its alpha: black at 128 leaves 255 - 128 = 127, and at 0
  // only the white remains.
  EXPECT_EQ(media::over_white(0, 128), 127);
  EXPECT_EQ(media::over_white(0, 0), 255);
  // Each format is written from the misnamed PNG at half its 12x10 size and read back, so encoder
  // and recogniser are checked against each other.
  for (const char* format : {"jpg", "webp", "png"}) {
    const fs::path out = dir.path() / (std::string("out.") + format);
    ASSERT_TRUE(media::convert_image_file(dir.path() / "really-png.jpg", velmora::test::kept(), out, 6, 5, format))
        << format;
    auto written = media::read_image_dimensions(out, velmora::test::kept());
    ASSERT_TRUE(written) << format;
    EXPECT_EQ(written->width, 6u);
    EXPECT_EQ(written->height, 5u);
  }
}

}  // namespace
}  // namespace velmora::test
