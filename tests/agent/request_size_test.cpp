// The size check of outgoing chat requests.
#include <gtest/gtest.h>

#include <string>

#include "agent/request_size.hpp"

namespace velmora::agent {
namespace {

using core::Json;

Json image_part(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

// A base64 data URL with `chars` payload characters and no padding.
std::string data_url_of(std::size_t chars) { return "data:image/png;base64," + std::string(chars, 'A'); }

// Four base64 characters stand for three bytes, less one for each "=", so "AAA=" gives 2, and a
// lone "=" stops at 0. Blanks around the payload do not count. Without a base64 mark the length of
// the text after the comma is taken, and without a comma the length of the whole text.
TEST(DataUrlDecodedSize, EstimatesFromTheText) {
  const struct {
    const char* url;
    std::uint64_t size;
  } cases[] = {
      {"data:image/png;base64,AAAA", 3},   {"data:image/png;base64,AAA=", 2}, {"data:image/png;base64,AA==", 1},
      {"data:image/png;base64,=", 0},      {"data:image/png;base64,", 0},     {"data:image/png;base64, \nAAAA\n ", 3},
      {"data:image/png,abc", 3},           {"data:image/png;BASE64,AAAA", 3}, {"no-comma", 8},
      {",abcd", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(data_url_decoded_size(c.url), c.size) << c.url;
}

// The limit itself is still allowed: 3,495,254 characters times 3/4, rounded down, are 2,621,440
// bytes. One character more gives 2,621,441.
TEST(MeasureChatRequest, RefusesOneOversizedInlineImageWhereverItSits) {
  AgentOpenAiChatRequest request;
  request.requestId = "r";
  request.messages = {Json{{"role", "user"}, {"content", Json::array({image_part(data_url_of(3'495'254))})}}};
  auto fits = measure_chat_request(request);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->visionImageCount, 1u);
  EXPECT_EQ(fits->inlineImageBytes, 2'621'440u);

  // Nested in a tool result, one byte over the limit.
  const std::string over = data_url_of(3'495'255);
  // Makes sure the picture really is just one byte over, so the refusal below tests the boundary.
  ASSERT_EQ(data_url_decoded_size(over), 2'621'441u);
  request.messages.push_back(Json{{"role", "tool"}, {"content", Json::array({{{"nested", image_part(over)}}})}});
  EXPECT_EQ(measure_chat_request(request).error(), kOversizedImageText);
}

// A remote address counts as an image in both forms, as an object with "url" and as plain text,
// but adds no inline bytes. A data URL of type text/plain is not counted, which leaves 2 of 3.
TEST(MeasureChatRequest, CountsOnlyRealImageParts) {
  AgentOpenAiChatRequest request;
  request.requestId = "r";
  request.messages = {Json{{"content", Json::array({image_part("https://example.com/a.png"),
                                                    Json{{"type", "image_url"}, {"image_url", "https://x/y.png"}},
                                                    image_part("data:text/plain;base64,AAAA")})}}};
  auto stats = measure_chat_request(request);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->visionImageCount, 2u);
  EXPECT_EQ(stats->inlineImageBytes, 0u);
  EXPECT_EQ(stats->messageCount, 1u);
  // The measured size is that of the serialised body, where unset tools appear as an empty array
  // and an unset model as null.
  const Json body = {{"messages", Json(request.messages)}, {"tools", Json::array()}, {"model", nullptr}};
  EXPECT_EQ(stats->requestBytes, body.dump().size());
}

}  // namespace
}  // namespace velmora::agent

namespace velmora::agent {
namespace {

// A request of exactly 1 MiB writes nothing; one byte more writes the line.
TEST(MeasureChatRequest, WarnsOnlyAboveOneMebibyte) {
  AgentOpenAiChatRequest request;
  request.requestId = "r";
  // The size of the body around one empty message, its quotes included: 41 bytes. Each "x" then
  // adds exactly one byte because it needs no escaping, so 1,048,535 of them reach 1 MiB.
  const std::size_t frame = core::Json{{"messages", core::Json::array({""})}, {"tools", core::Json::array()}, {"model", nullptr}}
                                .dump()
                                .size();
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    request.messages = {core::Json(std::string(kRequestWarningBytes - frame + extra, 'x'))};
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this call alone, so the text compared below comes from the
    // measuring.
    auto stats = measure_chat_request(request);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->requestBytes, kRequestWarningBytes + extra);
    EXPECT_EQ(written.empty(), extra == 0) << written;
    if (extra == 1) {
      EXPECT_EQ(written, "Chat request size warning: requestBytes=1048577 messageCount=1 visionImageCount=0 "
                         "inlineImageBytes=0\n");
    }
  }
}

}  // namespace
}  // namespace velmora::agent
