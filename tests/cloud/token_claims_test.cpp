// How long a login's token is cached, and the server clock from Date.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/session_store.hpp"
#include "cloud_test_support.hpp"
#include "core/base64.hpp"

namespace velmora::cloud {
namespace {

using testing::token_with;

// Builds an answer around a token and its stated lifetime, with an empty account object. Leaving
// out server_time stands for an answer that gave no server clock.
EmailVerificationResponse answer(std::string token, std::optional<std::string> expires_in,
                                 std::optional<std::int64_t> server_time = std::nullopt) {
  return {std::move(token), core::Json::object(), std::move(expires_in), server_time, std::nullopt};
}

// The token "opaque" carries no readable claims, so the stated lifetime alone decides. It must be
// digits and one lower-case unit: 5m gives 300, while 15m would be 900 and is cut to 720. Text
// that breaks this form gives 720, and so does a number that overflows, either on its own or once
// turned into seconds. A stated 0s stays 0 and does not fall back to 720.
TEST(ReadAccessTokenClaims, StatedLifetimeNeverExceeds720Seconds) {
  const struct {
    std::optional<std::string> stated;
    std::uint64_t seconds;
  } cases[] = {
      {std::nullopt, 720}, {"90s", 90}, {"5m", 300}, {"15m", 720}, {"2h", 720}, {"1d", 720}, {"0s", 0},
      {"m", 720},          {"5M", 720}, {"+5m", 720}, {"5 m", 720}, {"", 720},  {"99999999999999999999s", 720},
      {"18446744073709551615m", 720},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_access_token_claims(answer("opaque", c.stated)), c.seconds) << c.stated.value_or("(absent)");
  }
}

// With a current time known, the smaller of the stated lifetime and exp minus that time wins; an
// exp that cannot be used leaves the stated lifetime in force.
TEST(ReadAccessTokenClaims, ExpiryCountsAgainstServerTimeOrIssueTime) {
  const std::int64_t now = 1'800'000'000;
  const std::string exp_in_60 = token_with(R"({"exp":1800000060})");
  EXPECT_EQ(read_access_token_claims(answer(exp_in_60, "90s", now)), 60u);
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":1800000600})"), "90s", now)), 90u);
  // This exp lies 1000 seconds back. The result is unsigned, so a negative difference has to stop
  // at 0 instead of wrapping to a huge value that the cap would turn into 720.
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":1799999000})"), std::nullopt, now)), 0u)
      << "an expiry before the server time";
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":1800000100,"iat":1800000000})"), std::nullopt)),
            100u)
      << "iat stands in for the server time";
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":1800000100,"iat":1})"), std::nullopt, now)), 100u)
      << "the server time wins over iat";
  EXPECT_EQ(read_access_token_claims(answer(exp_in_60, std::nullopt)), 720u) << "no current time known";
  // 1.7e9 lies before now, so reading it would give 0; the 90 shows that a fractional number is
  // ignored.
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":1.7e9})"), "90s", now)), 90u);
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":"1800000060"})"), "90s", now)), 90u);
  // One more than the largest signed 64-bit value, so it is ignored too.
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":9223372036854775808})"), "90s", now)), 90u);
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"([1800000060])"), "90s", now)), 90u);
  EXPECT_EQ(read_access_token_claims(answer(exp_in_60 + "=", "90s", now)), 60u)
      << "only the middle part is decoded";
  const std::string claims = R"({"exp": 1800000060})";  // 19 bytes: padding needed
  const std::string padded =
      "header." +
      core::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()),
                             core::Base64Padding::padded) +
      ".sig";
  // Without an equals sign in it, the padded token would test the same thing as the unpadded one.
  ASSERT_TRUE(padded.find('=') != std::string::npos);
  EXPECT_EQ(read_access_token_claims(answer(token_with(claims), "90s", now)), 60u);
  EXPECT_EQ(read_access_token_claims(answer(padded, "90s", now)), 90u) << "a padded payload is not decoded";
  // The true difference is 2^64 - 1, which would wrap to -1 in signed arithmetic and come out as
  // 0.
  EXPECT_EQ(read_access_token_claims(answer(token_with(R"({"exp":9223372036854775807})"), std::nullopt,
                                            INT64_MIN)),
            720u)
      << "a difference past the signed range saturates";
}

TEST(ServerTimeFromDateHeader, ReadsRfc2822Dates) {
  const auto read = [](std::string value) { return server_time_from_date_header({{"Date", std::move(value)}}); };
  const std::int64_t expected = 1'797'343'279;  // 2026-12-15T14:01:19Z
  EXPECT_EQ(read("Tue, 15 Dec 2026 14:01:19 GMT"), expected);
  EXPECT_EQ(read("Tue, 15 Dec 2026 22:01:19 +0800"), expected);
  // The weekday may be left out, and EST is five hours behind: 09:01:19 becomes 14:01:19.
  EXPECT_EQ(read("15 Dec 2026 09:01:19 EST"), expected);
  EXPECT_EQ(read("Tue,\t15 Dec 2026 14:01:19 -0000"), expected);
  // Each entry breaks one rule, such as a weekday that does not fit the date, an offset with 60
  // minutes or a missing zone.
  for (const char* bad : {"", "yesterday", "Wed, 15 Dec 2026 14:01:19 GMT", "Tue, 32 Dec 2026 14:01:19 GMT",
                          "Tue, 15 Dec 2026 24:01:19 GMT", "Tue, 15 Dec 2026 14:01:19 +2460",
                          "Tue, 15 Dec 2026 14:01:19", "Tue, 15 Dec 2026 14:01:19 GMT trailing",
                          "Tue, 15 Dé 2026 14:01:19 GMT"}) {
    EXPECT_EQ(read(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(server_time_from_date_header({}), std::nullopt);
  // Header names match in any letter case, so the lower-case one is found first and the junk after
  // it does no harm.
  EXPECT_EQ(server_time_from_date_header({{"date", "Tue, 15 Dec 2026 14:01:19 GMT"}, {"Date", "junk"}}), expected)
      << "the first Date header counts";
}

}  // namespace
}  // namespace velmora::cloud
