// What FFprobe's answers are read as, and the frame-rate decisions made on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/realesrgan_image.hpp"
#include "media/realesrgan_video.hpp"
#include "media/rife_interpolation.hpp"
#include "media/video_cfr.hpp"
#include "media/video_facts.hpp"

namespace velmora::media {
namespace {

// Zero, negative and unreadable rates, and fractions with a zero on either side, count as no rate
// at all, so callers never divide by them.
TEST(FrameRateText, ReadsFractionsAndNumbers) {
  EXPECT_NEAR(*parse_frame_rate("30000/1001"), 29.97002997, 1e-8);
  EXPECT_EQ(parse_frame_rate(" 25 "), 25.0);
  for (const char* nothing : {"0/0", "0/1", "25/0", "", "abc", "-5"}) {
    EXPECT_FALSE(parse_frame_rate(nothing).has_value()) << nothing;
  }
}

TEST(VideoProbe, FillsWhatTheStreamAndFormatSay) {
  struct Case {
    const char* json;
    std::optional<double> duration;
    std::optional<std::uint64_t> frames;
  };
  // Each row pins one fallback. A missing or zero nb_frames is replaced by duration times rate,
  // 10.0 x 25 = 250. "N/A" does not read as a number, so the format's 12.5 is used, while the
  // stated "+12" frames win over 12.5 x 25. Without a rate there is no frame count, and valid JSON
  // of another shape gives empty facts, not an error.
  const std::vector<Case> cases = {
      // no nb_frames: duration x rate
      {R"({"streams":[{"duration":"10.0","avg_frame_rate":"25/1"}]})", 10.0, 250},
      {R"({"streams":[{"duration":"10.0","avg_frame_rate":"25/1","nb_frames":"0"}]})", 10.0, 250},
      {R"({"streams":[{"duration":"N/A","avg_frame_rate":"25/1","nb_frames":"+12"}],"format":{"duration":"12.5"}})", 12.5, 12},
      // a stream duration of 0 reads, so the format is not consulted
      {R"({"streams":[{"duration":"0.000000"}],"format":{"duration":"9"}})", std::nullopt, std::nullopt},
      {R"({"format":{"duration":"12.5"}})", 12.5, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto info = parse_video_info(c.json);
    ASSERT_TRUE(info) << c.json;
    EXPECT_EQ(info->duration_seconds, c.duration) << c.json;
    EXPECT_EQ(info->frame_count, c.frames) << c.json;
  }
  // A bad field is dropped by itself: the height of -1 becomes empty while the width beside it is
  // kept.
  auto sized = parse_video_info(R"({"streams":[{"width":1920,"height":-1}]})");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->width, 1920u);
  EXPECT_FALSE(sized->height);
  // Only text that is not JSON at all is an error.
  auto broken = parse_video_info("not json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解析 FFprobe 视频信息失败: "));
}

// Builds n frame intervals of 0.04 s, as in a 25 fps clip, and doubles the first `outliers` of
// them. outliers must not exceed n, as the index is not checked.
std::vector<double> samples_with_outliers(std::size_t n, std::size_t outliers) {
  std::vector<double> samples(n, 0.04);
  for (std::size_t i = 0; i < outliers; ++i) samples[i] = 0.08;
  return samples;
}

// Eleven wildly different intervals are too few to judge, so they count as stable. Out of 100, 3
// outliers are tolerated and 9 are not; the exact limit between them is not pinned here.
TEST(FrameTiming, IntervalTestNeedsEnoughSamplesAndOutliers) {
  EXPECT_FALSE(intervals_unstable({0.1, 0.5, 0.01, 2, 0.3, 0.04, 0.9, 0.2, 0.05, 1, 3}));
  EXPECT_FALSE(intervals_unstable(samples_with_outliers(100, 3)));
  EXPECT_TRUE(intervals_unstable(samples_with_outliers(100, 9)));
}

// The average rate is compared with the nominal one: 29.97 against 30 passes as steady, 25 against
// 50 does not. The empty VideoInfo leaves the decision to the two rates.
TEST(FrameTiming, RateMismatchRecommendationAndReason) {
  const VideoInfo info;
  auto close = parse_frame_rate_check(R"({"streams":[{"avg_frame_rate":"29.97","r_frame_rate":"30/1"}]})", info);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->is_vfr);
  EXPECT_EQ(close->reason, "帧率与相邻帧时间间隔稳定，可跳过 CFR 转换");
  auto apart = parse_frame_rate_check(R"({"streams":[{"avg_frame_rate":"25/1","r_frame_rate":"50/1"}]})", info);
  ASSERT_TRUE(apart);
  EXPECT_TRUE(apart->is_vfr);
  // The recommendation follows the average rate and not the nominal one: an average of 25 gives 24
  // although the stream claims 50, and 29.5 gives 30 although it claims 60.
  EXPECT_EQ(apart->recommended_fps, 24.0);
  EXPECT_EQ(apart->reason, "平均帧率与标称帧率差异明显");
  auto thirty = parse_frame_rate_check(R"({"streams":[{"avg_frame_rate":"29.5","r_frame_rate":"60/1"}]})", info);
  ASSERT_TRUE(thirty);
  EXPECT_EQ(thirty->recommended_fps, 30.0);
}

TEST(CfrModes, TextsAndTargets) {
  // Modes are trimmed and compared without regard to case, and aliases collapse to one spelling.
  // An unknown word such as "fast" means "auto", the same as no mode.
  const std::vector<std::pair<std::optional<std::string>, std::string>> modes = {
      {std::nullopt, "auto"}, {" AI ", "auto-ai"}, {"24FPS", "24"}, {"Skip", "off"}, {"fast", "auto"}, {"30", "30"}};
  for (const auto& [text, mode] : modes) EXPECT_EQ(normalize_cfr_mode(text), mode) << text.value_or("(none)");

  // Only average_fps is set, so the check describes a steady clip. "auto-ai" still lifts 16 fps to
  // 24, plain "auto" leaves a steady clip alone whatever its rate, and an explicit "30" asks for
  // conversion even so.
  FrameRateCheck steady;
  steady.average_fps = 29.97;
  EXPECT_FALSE(needs_cfr_normalization("auto-ai", steady));
  steady.average_fps = 16;
  EXPECT_EQ(needs_cfr_normalization("auto-ai", steady), 24.0);
  EXPECT_FALSE(needs_cfr_normalization("auto", steady));
  EXPECT_FALSE(needs_cfr_normalization("off", steady));
  EXPECT_EQ(needs_cfr_normalization("30", steady), 30.0);
}

TEST(RifeSettings, FactorsRatesAndModels) {
  // Factors are held between 2 and 4. With the flag set the answer is 2 even when 4 is asked for.
  EXPECT_EQ(requested_factor(1, false), 2u);
  EXPECT_EQ(requested_factor(3, false), 3u);
  EXPECT_EQ(requested_factor(7, false), 4u);
  EXPECT_EQ(requested_factor(4, true), 2u);

  const RifeRates normal = rife_rates(30, false, 4, std::nullopt);
  EXPECT_EQ(normal.output_fps, 120);
  EXPECT_EQ(normal.multiplier, 4u);
  // 100 x 4 would be 400 fps, which is cut to 240. The multiplier is then the smallest whole
  // number that reaches it: 240 / 100 = 2.4, so 3. With the flag set the 240 limit does not hold,
  // as 144 x 2 = 288 shows.
  const RifeRates capped = rife_rates(100, false, 4, std::nullopt);
  EXPECT_EQ(capped.output_fps, 240);
  EXPECT_EQ(capped.multiplier, 3u);
  EXPECT_EQ(rife_rates(144, true, 2, std::nullopt).output_fps, 288);
  // A target below the source does not slow the video down: 10 against a 30 fps source yields 30,
  // and the multiplier stays at 2.
  const RifeRates low_target = rife_rates(30, false, 2, valid_target_fps(10));
  EXPECT_EQ(low_target.output_fps, 30);
  EXPECT_EQ(low_target.multiplier, 2u);
  EXPECT_FALSE(valid_target_fps(std::nan("")));

  // A model is a plain folder name; anything that could leave the engine folder falls back.
  for (const char* name : {"../x", "a\\b", "..", ".", "  "}) EXPECT_EQ(rife_model_name("normal", std::string(name)), "rife-v4.6") << name;
  EXPECT_EQ(rife_model_name("normal", std::string(" rife-anime ")), "rife-anime");
  // The "uhd" choice decides the model by itself, so the name given with it is ignored.
  EXPECT_EQ(rife_model_name("uhd", std::string("rife-anime")), "rife-UHD");
  EXPECT_EQ(video_output_format_or_mp4(std::string(" WEBM ")), "webm");
  EXPECT_EQ(video_output_format_or_mp4(std::string("avi")), "mp4");
}

TEST(EnhancementSettings, NormalisersAndFilters) {
  // Only scales 2 and 4 come out of here, and 3 becomes 2. Preview lengths are held between 3 and
  // 5 seconds, while 0 means no preview.
  EXPECT_EQ(enhancement_scale(3), 2u);
  EXPECT_EQ(enhancement_scale(4), 4u);
  EXPECT_EQ(enhancement_model_or_general(std::string("Anime-Video")), "anime");
  EXPECT_EQ(enhancement_mode_or_upscale(std::string("ORIGINAL")), "keep");
  EXPECT_EQ(preview_seconds(1), 3.0);
  EXPECT_EQ(preview_seconds(10), 5.0);
  EXPECT_FALSE(preview_seconds(0));
  // The filter runs on frames four times the source size, whatever scale was asked for. "keep"
  // returns to the source size with odd sides rounded up: 321x241 becomes 322x242. Without a known
  // width the same is computed from the input: 1284 / 8 = 160.5, rounded up to 161, times 2 = 322.
  // "upscale" at 2 halves the frame, and at 4 it needs no filter.
  EXPECT_EQ(realesrgan_scale_filter("keep", 4, 1920, 1080), "scale=1920:1080:flags=lanczos");
  EXPECT_EQ(realesrgan_scale_filter("keep", 4, 321, 241), "scale=322:242:flags=lanczos");
  EXPECT_EQ(realesrgan_scale_filter("keep", 2, std::nullopt, 1080), "scale=ceil(iw/8)*2:ceil(ih/8)*2:flags=lanczos");
  EXPECT_EQ(realesrgan_scale_filter("upscale", 2, 1, 1), "scale=iw/2:ih/2:flags=lanczos");
  EXPECT_FALSE(realesrgan_scale_filter("upscale", 4, 1, 1));
  EXPECT_EQ(image_output_format_or_png(std::string(" JPEG ")), "jpg");
  EXPECT_EQ(image_output_format_or_png(std::string("gif")), "png");
}

TEST(ImageSizes, TargetAndEngineInput) {
  struct Case {
    ImageDimensions source;
    const char* resize;
    std::uint32_t scale;
    ImageDimensions target, input;
  };
  // A side is limited to 4096 and a target to 16 million pixels, so 5000x5000 becomes 4000x4000.
  // Engine input stops at 2048 per side and 3 million pixels: 2048x1536 has 3.15 million and
  // shrinks to 2000x1500. Fractions are cut off, as in 2000 x 4096 / 3000 = 2730.67 giving 2730.
  const std::vector<Case> cases = {
      {{1000, 800}, "upscale", 2, {2000, 1600}, {1000, 800}},
      {{3000, 2000}, "upscale", 4, {4096, 2730}, {2048, 1365}},
      {{2048, 1536}, "upscale", 2, {4096, 3072}, {2000, 1500}},
      {{5000, 5000}, "keep", 2, {4000, 4000}, {1732, 1732}},
      {{800, 600}, "keep", 4, {800, 600}, {800, 600}},
  };
  for (const Case& c : cases) {
    auto target = enhanced_target_size(c.source, c.resize, c.scale);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->width, c.target.width) << c.source.width;
    EXPECT_EQ(target->height, c.target.height) << c.source.width;
    // The engine's input size depends on the source alone, not on the resize mode or scale.
    const ImageDimensions input = engine_input_size(c.source);
    EXPECT_EQ(input.width, c.input.width) << c.source.width;
    EXPECT_EQ(input.height, c.input.height) << c.source.width;
  }
  // Twice the largest 32-bit width does not fit in 32 bits; the answer must be an error and not a
  // wrapped size.
  EXPECT_FALSE(enhanced_target_size({4294967295u, 1}, "upscale", 2));
}

// The engine's own words are matched without regard to case, and the order matters: "GPU TIMEOUT"
// names the card too but has to be reported as a timeout.
TEST(ImageEngineFailures, ClassifiedByTheirWords) {
  EXPECT_EQ(engine_failure_message("x 超时"), "图片增强[引擎执行]：增强超时，请缩小图片或关闭占用显卡的程序后重试");
  EXPECT_EQ(engine_failure_message("vkAllocateMemory failed"),
            "图片增强[引擎执行]：显存或内存不足，请缩小图片或关闭占用显卡的程序后重试");
  EXPECT_EQ(engine_failure_message("Vulkan device lost"), "图片增强[引擎执行]：显卡初始化或计算失败，请检查显卡驱动后重试");
  EXPECT_EQ(engine_failure_message("GPU TIMEOUT"), "图片增强[引擎执行]：增强超时，请缩小图片或关闭占用显卡的程序后重试");
  EXPECT_EQ(engine_failure_message("segfault"), "图片增强[引擎执行]：本地引擎执行失败，请检查引擎安装和显卡驱动后重试");
  // A message that already carries the image prefix passes through unchanged, so the more exact
  // stage text is not lost; other text is replaced by the general one.
  EXPECT_EQ(engine_output_error("图片增强[保存结果]：x"), "图片增强[保存结果]：x");
  EXPECT_EQ(engine_output_error("other"), "图片增强[引擎输出]：无法解码引擎输出，请重试或重新安装引擎");
}

}  // namespace
}  // namespace velmora::media
