// The checks a ticket passes before any byte is sent, and the failure texts.
#include "cloud_uploads/upload_ticket.hpp"

#include <gtest/gtest.h>

#include "support/results.hpp"

namespace velmora::cloud_uploads {
namespace {

using test::error_of;
using test::ok;

// Checks the parts that decide whether an upload ticket is usable and how a failure reads. The
// ticket answer is parsed strictly, its object key is tested against the prefix for the media
// kind, its headers are merged with the real length, and its expiry becomes a number of seconds.
// The functions are called directly with fixed inputs, so neither servers nor clocks are involved.
TEST(TicketObjectKey, PrefixAndCharactersByMediaKind) {
  const struct {
    std::string_view key;
    bool image;
    bool video;
  } cases[] = {
      {"reference-images/a-b_c.9.png", true, false},
      {"reference-images/", false, false},
      {"reference-images/a/b", false, false},
      {"reference-images/a b", false, false},
      {"reference-images/..", true, false},
      {"reference-video-inputs/clip.mp4", false, true},
      {"reference-video-inputs/..", false, false},
      {"reference-video-inputs/.", false, false},
      {"reference-video-inputs/...", false, true},
      {"Reference-images/a", false, false},
  };
  for (const auto& c : cases) {
    // Both kinds are asked about each key, so a prefix of one kind must also fail for the other.
    // The names . and .. are refused for video, whereas .. passes for images and three dots pass
    // for video.
    EXPECT_EQ(is_ticket_object_key(c.key, false), c.image) << c.key;
    EXPECT_EQ(is_ticket_object_key(c.key, true), c.video) << c.key;
  }
}

TEST(SignedUploadHeaders, UnusableMapsAreRefusedAndTheLengthIsOurs) {
  using Map = std::vector<std::pair<std::string, std::string>>;
  // A Content-Length in the map has to parse to the real size: +1234 does, while a lone sign, a
  // leading blank or a number too large for the type is refused. Values may hold tabs and
  // non-ASCII bytes, but not line breaks or DEL.
  const struct {
    Map map;
    bool usable;
  } cases[] = {
      {{{"Content-Type", "image/png"}, {"x-amz-meta", "\xE4\xB8\xAD\tok"}}, true},
      {{{"Content-Length", "+1234"}}, true},
      {{{"Content-Length", "1234"}}, true},
      {{{"Content-Length", "1235"}}, false},
      {{{"Content-Length", "+"}}, false},
      {{{"Content-Length", " 1234"}}, false},
      {{{"Content-Length", "99999999999999999999999"}}, false},
      {{{"transfer-encoding", "chunked"}}, false},
      {{{"Bad Name", "v"}}, false},
      {{{"x", "line\nbreak"}}, false},
      {{{"x", "del\x7F"}}, false},
  };
  for (const auto& c : cases) {
    const auto headers = build_signed_upload_headers(c.map, 1234);
    EXPECT_EQ(headers.has_value(), c.usable) << c.map.front().first << "=" << c.map.front().second;
    if (headers) {
      // The length comes last and is written from the size, so the accepted +1234 is sent as 1234.
      EXPECT_EQ(headers->back().value, "1234");
    }
  }
  const auto merged = build_signed_upload_headers({{"X-Tag", "a"}, {"x-tag", "b"}}, 5);
  ASSERT_TRUE(merged);
  // Names are compared without case and the later value wins in the earlier place: one tag plus
  // the length makes two.
  EXPECT_EQ(merged->size(), 2u);
  EXPECT_EQ(merged->front().value, "b");
}

TEST(TicketExpiry, TheWindowKeepsThirtySecondsInHand) {
  constexpr std::int64_t kServer = 1'797'000'000'000;
  EXPECT_EQ(seconds_until_ticket_expiry(std::nullopt), std::nullopt);
  // 30 s are taken off before rounding down: 31,999 - 30,000 = 1,999 ms gives 1 s. A window
  // already over gives 0 rather than a negative number, and a ticket without expiry gives no
  // limit.
  EXPECT_EQ(seconds_until_ticket_expiry(std::pair{kServer + 30'000, kServer}), 0u);
  EXPECT_EQ(seconds_until_ticket_expiry(std::pair{kServer - 5'000, kServer}), 0u);
  EXPECT_EQ(seconds_until_ticket_expiry(std::pair{kServer + 100'000, kServer}), 70u);
  EXPECT_EQ(seconds_until_ticket_expiry(std::pair{kServer + 31'999, kServer}), 1u);

  EXPECT_EQ(parse_rfc3339_millis("2026-12-17T07:00:30Z"), 1'797'490'830'000);
  // The offset is subtracted, so 08:00:30.250 at +01:00 is 07:00:30.250 UTC. Impossible dates and
  // a time without T and offset are refused.
  EXPECT_EQ(parse_rfc3339_millis("2026-12-17T08:00:30.250+01:00"), 1'797'490'830'250);
  EXPECT_EQ(parse_rfc3339_millis("2026-02-30T00:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_millis("2026-12-17 07:00:30"), std::nullopt);
}

TEST(TicketAnswer, ReadStrictly) {
  // An unknown field is ignored and a null expiresAt counts as absent.
  const auto ticket = ok(read_reference_upload_ticket(
      R"({"objectKey":"reference-images/a","method":"PUT","headers":{"a":"b"},"uploadUrl":"https://s/x",
          "expiresAt":null,"extra":1})"));
  EXPECT_EQ(ticket.headers.size(), 1u);
  EXPECT_FALSE(ticket.expires_at);
  // One defect per body: trailing text, a repeated key, a header value that is not a string, a
  // numeric expiry, and an array instead of an object.
  for (const std::string_view body : {
           R"({"objectKey":"k","method":"PUT","headers":{},"uploadUrl":"u"} x)",
           R"({"objectKey":"k","objectKey":"k","method":"PUT","headers":{},"uploadUrl":"u"})",
           R"({"objectKey":"k","method":"PUT","headers":{"a":1},"uploadUrl":"u"})",
           R"({"objectKey":"k","method":"PUT","headers":{},"uploadUrl":"u","expiresAt":5})",
           R"(["k"])",
       }) {
    EXPECT_FALSE(error_of(read_reference_upload_ticket(body)).empty()) << body;
  }
}

TEST(ReferenceUploadErrorText, PhaseAndKind) {
  using K = ReferenceUploadErrorKind;
  using P = ReferenceUploadPhase;
  // The phase gives the words before the colon and can change those after it: a status is put down
  // to object storage in the upload phase, but to the server in the compatible one. The flag true
  // adds the note about the alternative network path.
  const struct {
    ReferenceUploadError error;
    std::string_view text;
  } cases[] = {
      {ReferenceUploadError::network_failure(cloud::CloudTransportCategory::connection_reset, true, P::ticket),
       "获取上传凭证失败：连接被重置（已尝试备用网络路径）"},
      {ReferenceUploadError::network_failure(std::nullopt, false, P::upload), "上传图片文件失败：网络连接初始化失败"},
      {ReferenceUploadError::status(403, P::upload), "上传图片文件失败：对象存储返回 HTTP 403"},
      {ReferenceUploadError::status(413, P::compatible_upload), "参考图兼容上传失败：服务器返回 HTTP 413"},
      {ReferenceUploadError::of(K::task_aborted, P::prepare), "准备参考图失败：上传任务异常终止"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

}  // namespace
}  // namespace velmora::cloud_uploads
