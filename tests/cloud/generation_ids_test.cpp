// The id checks of the generation commands and how ids go into paths.
#include <gtest/gtest.h>

#include "cloud/lookups.hpp"
#include "cloud/generation_ids.hpp"
#include "cloud/submissions.hpp"

namespace velmora::cloud {
namespace {

// The rules differ in more than their lengths. The image rule trims, takes 8 to 128 characters and
// refuses a slash, while the video rule encodes one as %2F. The canvas layer rule refuses outer
// spaces instead of trimming them. Ids made of dots alone are refused under the image, video,
// music and task rules, since encoding leaves dots as they are and ".." would change the path.
TEST(RequestIds, EachRuleAcceptsItsLengthsAndCharacters) {
  const struct {
    const RequestIdRule* rule;
    std::string id;
    std::optional<std::string> segment;  // none: refused with the rule's text
  } cases[] = {
      {&kImageRequestIdRule, " abc:1234 ", "abc%3A1234"},
      {&kImageRequestIdRule, std::string(7, 'a'), std::nullopt},
      {&kImageRequestIdRule, std::string(8, 'a'), std::string(8, 'a')},
      {&kImageRequestIdRule, std::string(128, 'a'), std::string(128, 'a')},
      {&kImageRequestIdRule, std::string(129, 'a'), std::nullopt},
      {&kImageRequestIdRule, "abcdefg\xC3\xA9", std::nullopt},
      {&kImageRequestIdRule, "abcd/efgh", std::nullopt},
      {&kImageRequestIdRule, "........", std::nullopt},
      {&kVideoRequestIdRule, "a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
      {&kVideoRequestIdRule, " ........ ", std::nullopt},
      {&kVideoRequestIdRule, "  abcdefg  ", std::nullopt},
      {&kMusicRequestIdRule, "x", "x"},
      {&kMusicRequestIdRule, "   ", std::nullopt},
      {&kMusicRequestIdRule, "..", std::nullopt},
      {&kCanvasLayerRequestIdRule, "layer:0001", "layer%3A0001"},
      {&kCanvasLayerRequestIdRule, " layer:0001", std::nullopt},
      {&kVideoTaskIdRule, std::string(256, 'T'), std::string(256, 'T')},
      {&kVideoTaskIdRule, std::string(257, 'T'), std::nullopt},
      {&kVideoTaskIdRule, ".", std::nullopt},
  };
  for (const auto& [rule, id, segment] : cases) {
    const auto got = request_id_segment(id, *rule);
    if (segment) {
      // The prefix keeps a refusal text from passing as a segment and shows the reason when the
      // test fails.
      EXPECT_EQ(got ? *got : "refused: " + got.error(), *segment) << id;
    } else {
      EXPECT_EQ(got ? "accepted: " + *got : got.error(), rule->refusal) << id;
    }
  }
}

// Seconds become milliseconds without wrapping: the largest 64-bit number parses, and its product
// with 1000 stays at the maximum. One more no longer parses and gives no wait, as do a minus sign,
// a unit and a date.
TEST(RetryAfter, OnlyPlainSecondsGiveAWait) {
  EXPECT_EQ(retry_after_millis("30"), 30'000u);
  EXPECT_EQ(retry_after_millis(" +7 "), 7'000u);
  EXPECT_EQ(retry_after_millis("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  for (const std::string_view none : {"-7", "7s", "", "+", "-", "Wed, 21 Oct 2026 07:28:00 GMT",
                                      "18446744073709551616", "3\x80"}) {
    EXPECT_FALSE(retry_after_millis(none)) << none;
  }
}

// The code is whatever stands before the first colon, compared exactly. A later colon does no
// harm, but a leading space does, and cloud_login_required is not among the codes passed on.
TEST(MusicNotSent, KnownSessionCodesPassOthersBecomeUnavailable) {
  const auto text = [](std::string_view code) {
    return "music_not_submitted: 音乐请求尚未发送（" + std::string(code) + "），请检查网络或账号状态后重试";
  };
  EXPECT_EQ(music_not_sent_text("cloud_account_required: anything: at all"), text("cloud_account_required"));
  EXPECT_EQ(music_not_sent_text("cloud_login_required: 请先登录云端账号"), text("cloud_unavailable"));
  EXPECT_EQ(music_not_sent_text("no colon here"), text("cloud_unavailable"));
  EXPECT_EQ(music_not_sent_text(" cloud_account_busy: x"), text("cloud_unavailable"));
}

}  // namespace
}  // namespace velmora::cloud
