/*
 * Covers signing in by email, from the rules for typed input to the session left on disk. The
 * input checks are called directly; the commands run in an app against a fake cloud that records
 * each request and plays back scripted answers. A sign-in asks for a code, gets a challenge, then
 * verifies the code together with that challenge's id. A good verify answer stores a session which
 * later requests carry, even in the next run, and a refused or unreadable one must leave nothing
 * behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "account_test_support.hpp"
#include "cloud_account/email_login.hpp"

namespace velmora::cloud_account {
namespace {

using testing::account_app;
using testing::full_account;

// Addresses are trimmed, the wide space U+3000 included, and only ASCII letters are lowered, so Ä
// keeps its case. The check is loose: there must be something before and after an at sign, while
// inner spaces and a second at sign pass. Control characters are refused, U+0085 and 7f among
// them.
TEST(EmailLogin, AddressRules) {
  // 250 bytes plus the four of "@b.c" make 254, the longest address taken; "@bc.d" brings it to
  // 255.
  const std::string local(250, 'a');
  const struct {
    std::string given;
    std::optional<std::string> normalised;
  } cases[] = {
      {" Foo@Example.COM ", "foo@example.com"},
      {"\u3000ÄB@X.cn\u3000", "Äb@x.cn"},
      {"a@b", "a@b"},
      {"a@b@c", "a@b@c"},
      {"a b@c", "a b@c"},
      {local + "@b.c", local + "@b.c"},  // 254 bytes
      {local + "@bc.d", std::nullopt},   // 255 bytes
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"abc", std::nullopt},
      {"@abc", std::nullopt},
      {"abc@", std::nullopt},
      {"a\x01@b", std::nullopt},
      {"a\u0085@b", std::nullopt},
      {"a\x7f@b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = validate_email_address(c.given);
    if (c.normalised) {
      ASSERT_TRUE(got) << c.given;
      EXPECT_EQ(*got, *c.normalised);
    } else {
      ASSERT_FALSE(got) << c.given;
      EXPECT_EQ(got.error(), "invalid_email: 请输入有效的邮箱地址");
    }
  }
}

// Both checks trim first and judge what is left.
TEST(EmailLogin, DisplayNameAndCodeRules) {
  // 32 characters of three bytes each make 96 bytes, so this passes only if the limit counts
  // characters.
  std::string cjk32;
  for (int i = 0; i < 32; ++i) cjk32 += "设";
  EXPECT_EQ(*check_display_name(cjk32), cjk32);
  EXPECT_EQ(*check_display_name("  Ada  "), "Ada");
  // The star opens the result, not the optional in it: a blank name is a success that means no
  // name given, unlike the one-letter name below, which is an error.
  EXPECT_EQ(*check_display_name(" \u3000 "), std::nullopt);
  EXPECT_EQ(*check_display_name(std::nullopt), std::nullopt);
  for (const std::string& bad : {std::string("A"), std::string(33, 'x'), std::string("a\tb")}) {
    auto refused = check_display_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid_display_name: 用户名需要填写 2 到 32 个字符");
  }

  // The code stays text, so its leading zero survives.
  EXPECT_EQ(*check_email_code(" 012345\n"), "012345");
  // Full-width digits are not accepted as digits, and "12 456" has six characters but a space
  // among them.
  for (const char* bad : {"12345", "1234567", "12a456", "１２３４５６", "", "12 456"}) {
    auto refused = check_email_code(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid_email_code: 请输入 6 位数字验证码");
  }
}

TEST(EmailLogin, SendCodeGoesOutNormalisedWithoutToken) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/auth/email/send-code", 200,
                   {{"resendAfter", 60}, {"other", "x"}, {"challengeId", "ch-1"}, {"expiresIn", 600}});
  auto app = account_app(cloud);
  cloud.sign_in(app->handle());  // a session present must not lend its token

  const core::Json challenge = app->call_ok("request_email_verification", {{"email", " Foo@Example.COM "}});
  // The command passes on the three known members in its own order; "other" is dropped.
  EXPECT_EQ(challenge.dump(), R"({"challengeId":"ch-1","expiresIn":600,"resendAfter":60})");
  ASSERT_EQ(cloud.request_count(), 1u);
  const auto sent = cloud.requests().front();
  EXPECT_EQ(core::Json::parse(sent.body), core::Json({{"email", "foo@example.com"}}));
  EXPECT_EQ(sent.header("authorization"), nullptr);
  ASSERT_NE(sent.header("x-wallet-protocol"), nullptr);
}

// A negative or fractional number, a missing member, a wrong shape and plain text all end in the
// same message, so callers need not tell them apart.
TEST(EmailLogin, UnreadableChallengesAreRefused) {
  for (const char* body : {R"({"challengeId":"c","expiresIn":-1,"resendAfter":1})",
                           R"({"challengeId":"c","expiresIn":1.5,"resendAfter":1})",
                           R"({"challengeId":"c","expiresIn":1})", R"([])", "not json"}) {
    test::FakeCloud cloud;
    cloud.reply("POST", "/v1/auth/email/send-code",
                test::ScriptedResponse{200, {{"Content-Type", "application/json"}}, body});
    auto app = account_app(cloud);
    EXPECT_EQ(app->call_error("request_email_verification", {{"email", "a@b"}}),
              "cloud_invalid_response: 授权服务器返回格式无效")
        << body;
  }
}

// Two of the cases have two faults, and the message shows which check came first: a bad address is
// reported before a bad code, and a bad name before a bad code.
TEST(EmailLogin, VerifyChecksRunInOrderBeforeAnythingIsSent) {
  test::FakeCloud cloud;
  auto app = account_app(cloud);
  const struct {
    core::Json args;
    const char* error;
  } cases[] = {
      {{{"email", "a@b"}, {"challengeId", "c"}, {"code", "12345"}}, "invalid_email_code: 请输入 6 位数字验证码"},
      {{{"email", "ab"}, {"challengeId", "c"}, {"code", "12345"}}, "invalid_email: 请输入有效的邮箱地址"},
      {{{"email", "a@b"}, {"challengeId", "c"}, {"code", "x"}, {"displayName", "Z"}},
       "invalid_display_name: 用户名需要填写 2 到 32 个字符"},
  };
  for (const auto& c : cases) EXPECT_EQ(app->call_error("verify_email_registration", c.args), c.error);
  // A missing argument is refused too, with an error that names it.
  EXPECT_NE(app->call_error("verify_email_registration", {{"email", "a@b"}, {"code", "123456"}}).find("challengeId"),
            std::string::npos);
  // Holds for all four calls together: none of them reached the cloud.
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST(EmailLogin, VerifyStoresTheSessionThatLaterRequestsCarry) {
  test::FakeCloud cloud;
  core::Json answer = {{"accessToken", std::string(test::kFakeCloudToken)},
                       {"account", full_account()},
                       {"__clientServerTime", 5}};
  cloud.reply_json("POST", "/v1/auth/email/verify", 200, answer, {{"Date", "Tue, 15 Dec 2026 14:01:19 GMT"}});
  cloud.reply_json("GET", "/v1/account", 200, full_account());
  auto app = account_app(cloud);

  // Each field has blanks around it, to be trimmed before sending. The display name is blank
  // throughout.
  const core::Json state = app->call_ok("verify_email_registration", {{"email", " A@B.c "},
                                                                      {"challengeId", " ch "},
                                                                      {"code", " 123456 "},
                                                                      {"displayName", " \u3000 "},
                                                                      {"inviteCode", " ab12 "}});
  // The state comes from the account in the answer, not from the address that was typed, which was
  // another one.
  EXPECT_EQ(state, core::Json({{"email", "ada@example.com"}, {"displayName", "Ada"}}));
  const auto verify = cloud.requests().at(0);
  EXPECT_EQ(verify.header("authorization"), nullptr);
  const std::string& version = *verify.header("x-client-version");
  // Compared as text, which shows that the blank display name is left out altogether and that the
  // invite code is trimmed but keeps its lower case.
  EXPECT_EQ(verify.body, R"({"appVersion":")" + version +
                             R"(","challengeId":"ch","code":"123456","email":"a@b.c","inviteCode":"ab12"})");

  struct stat info {};
  ASSERT_EQ(::stat((cloud.app_data_dir() / "private" / "cloud_session.json").c_str(), &info), 0);
  // The mask strips the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else, since the file holds the sign-in.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto received = cloud.diagnostics("cloud_token_received");
  ASSERT_EQ(received.size(), 1u);
  // The Date header of the verify answer supplied the clock.
  EXPECT_EQ(received.front()["details"]["serverClockAvailable"], true);

  const core::Json view = app->call_ok("get_cloud_account");
  EXPECT_EQ(view["email"], "ada@example.com");
  const auto account_request = cloud.requests().at(1);
  EXPECT_EQ(account_request.path, "/v1/account");
  ASSERT_NE(account_request.header("authorization"), nullptr);
  // The token from the verify answer is the one sent here, without a second sign-in.
  EXPECT_EQ(*account_request.header("authorization"), "Bearer " + std::string(test::kFakeCloudToken));
}

// The next run reads the stored sign-in back: its empty cache renews the
// session, and the account commands work without a new sign-in. The account
// command renews on every call; other requests use the cached token.
TEST(EmailLogin, ASignInOutlivesTheRun) {
  test::FakeCloud cloud;
  cloud.serve_accounts(full_account());
  {
    // The block destroys the first app before the next is made, so only what was written to the
    // data directory can carry over.
    auto first_run = account_app(cloud);
    first_run->call_ok("verify_email_registration", {{"email", "ada@example.com"}, {"challengeId", "c"}, {"code", "123456"}});
  }
  auto next_run = account_app(cloud);
  EXPECT_EQ(next_run->call_ok("get_cloud_account")["email"], "ada@example.com");
  EXPECT_EQ(cloud.renewals(), 1u);
  EXPECT_EQ(next_run->call_ok("get_cloud_account")["email"], "ada@example.com");
  EXPECT_EQ(cloud.renewals(), 2u);
  // Taken before the call so that the last check can show that a request did go out, while the
  // renewal count stands still. The call's own result does not matter here.
  const std::size_t before = cloud.request_count();
  next_run->call("get_cloud_credit_usage");
  EXPECT_EQ(cloud.renewals(), 2u) << "a cached token serves the other requests";
  EXPECT_GT(cloud.request_count(), before);
}

TEST(EmailLogin, RefusedOrUnreadableVerifyStoresNothing) {
  // The 401 shows a known error code turned into the app's own text, with the server's "bad" left
  // out. The other two are answers with status 200 that cannot be used: an account without a user,
  // and a token that is a number.
  const struct {
    int status;
    core::Json body;
    const char* error;
  } cases[] = {
      {401, {{"error", "invalid_email_code"}, {"message", "bad"}}, "invalid_email_code: 验证码错误或已经过期"},
      {200, {{"accessToken", "t"}, {"account", {{"wallet", nullptr}}}}, "cloud_invalid_response: 授权服务器返回格式无效"},
      {200, {{"accessToken", 5}, {"account", {{"user", core::Json::object()}}}},
       "cloud_invalid_response: 授权服务器返回格式无效"},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply_json("POST", "/v1/auth/email/verify", c.status, c.body);
    auto app = account_app(cloud);
    EXPECT_EQ(app->call_error("verify_email_registration", {{"email", "a@b"}, {"challengeId", "c"}, {"code", "123456"}}),
              c.error);
    // Looks for a session in the running app first, then on disk, as either could have been filled
    // before the answer was found to be unusable.
    EXPECT_EQ(app->call_error("get_cloud_account"), "cloud_account_required: 请先完成邮箱注册或登录");
    EXPECT_FALSE(std::filesystem::exists(cloud.app_data_dir() / "private" / "cloud_session.json"));
  }
}

// The counterpart of the verify test above, whose answer did have a Date header.
TEST(EmailLogin, AnswerWithoutDateHasNoServerClock) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/auth/email/verify", 200,
                   {{"accessToken", "t.e30.s"}, {"account", {{"user", core::Json::object()}}}, {"__clientServerTime", 99}});
  auto app = account_app(cloud);
  app->call_ok("verify_email_registration", {{"email", "a@b"}, {"challengeId", "c"}, {"code", "123456"}});
  const auto received = cloud.diagnostics("cloud_token_received");
  ASSERT_EQ(received.size(), 1u);
  // The server's own __clientServerTime is replaced by the (missing) Date header.
  EXPECT_EQ(received.front()["details"]["serverClockAvailable"], false);
}

}  // namespace
}  // namespace velmora::cloud_account
