/*
 * Runs the wallet commands inside a test app whose cloud is a scripted fake server, and checks
 * both what the commands return and what they sent. Most tests follow one path: script the
 * answers, build the app, sign in, call a command by name, then compare its result or error text
 * and the recorded requests. Sign-in comes after the app is built because it works on the app's
 * handle, and `sign_in_with_account` also takes the account the session is to hold. Amounts are
 * strings in the accepted answers; a number in their place makes the answer unreadable.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "account_test_support.hpp"
#include "cloud_account/wallet_commands.hpp"

namespace velmora::cloud_account {
namespace {

using testing::account_app;
using testing::full_account;

// The available 99 differs from the 12.5 in `full_account()`, so a result equal to this wallet
// must have taken it from the redemption's answer and not from the session.
const core::Json kAnswerWallet = {{"availableCredits", "99"},
                                  {"reservedCredits", "1"},
                                  {"lifetimeGranted", "120"},
                                  {"lifetimeConsumed", "21"}};

TEST(WalletCommands, CodeFormsAreCheckedBeforeTheSession) {
  // Redemption codes are trimmed first and must then be 10 to 64 long: both ends pass here, while
  // 9 and 65 are refused below.
  const std::string ten(10, 'a');
  const std::string sixty_four(64, 'a');
  std::string cjk22;
  // Counted as characters, 22 would fit between 10 and 64. In UTF-8 each takes three bytes, so the
  // string is 66 bytes long and has to be refused.
  for (int i = 0; i < 22; ++i) cjk22 += "码";
  EXPECT_EQ(*check_redeem_code(" \t" + ten + " "), ten);
  EXPECT_EQ(*check_redeem_code(sixty_four), sixty_four);
  EXPECT_EQ(*check_redeem_code(" ab-cd-ef-gh "), "ab-cd-ef-gh");
  for (const std::string& bad : {std::string(9, 'a'), std::string(65, 'a'), cjk22, std::string("   ")}) {
    EXPECT_EQ(check_redeem_code(bad).error(), "invalid_code: 兑换码格式不正确") << bad;
  }

  // Invite codes are trimmed, with the wide space U+3000 counted as a blank, and their ASCII
  // letters are raised to upper case. The two Chinese characters pass unchanged: they are 6 bytes,
  // which is enough, while the 5 of `abcde` are not.
  EXPECT_EQ(*normalize_invite_code(" ab12cd "), "AB12CD");
  EXPECT_EQ(*normalize_invite_code("\u3000邀请\u3000"), "邀请");
  EXPECT_EQ(*normalize_invite_code(std::string(32, 'z')), std::string(32, 'Z'));
  for (const std::string& bad : {std::string("abcde"), std::string(33, 'a'), std::string(" \u3000 ")}) {
    EXPECT_EQ(normalize_invite_code(bad).error(), "invalid_invite_code: 邀请码格式无效") << bad;
  }

  test::FakeCloud cloud;
  auto app = account_app(cloud);  // nobody signed in
  // A malformed code gets its form error even with no session. The sign-in error appears once the
  // form is right, and the zero count below proves that none of these refusals costs a request.
  EXPECT_EQ(app->call_error("redeem_credit_code", {{"code", "short"}}), "invalid_code: 兑换码格式不正确");
  EXPECT_EQ(app->call_error("bind_cloud_referral", {{"inviteCode", "abcde"}}), "invalid_invite_code: 邀请码格式无效");
  EXPECT_EQ(app->call_error("redeem_credit_code", {{"code", "abcdefghij"}}),
            "cloud_account_required: 请先完成邮箱注册或登录");
  EXPECT_EQ(cloud.request_count(), 0u);
}

// The server closes a kept-alive connection after reading the redemption
// that came on it: the transport never redeems a code a second time.
TEST(WalletCommands, ARedemptionOnAClosedKeptAliveConnectionIsSentOnce) {
  test::FakeCloud cloud(test::HttpServerOptions{.tls = false, .keep_alive = true});
  const std::string answer = core::Json{{"redeemedCredits", "80"}, {"wallet", kAnswerWallet}}.dump();
  cloud.reply("POST", "/v1/wallet/redeem", test::dropped_on_reused_connection([answer](const test::RecordedRequest&) {
                return test::ScriptedResponse{.status = 200, .headers = {{"Content-Type", "application/json"}},
                                              .body = answer, .delay = {}, .fault = {}};
              }));
  auto app = account_app(cloud);
  cloud.sign_in_with_account(app->handle(), full_account());
  // Both calls must succeed. If the second one rode on the first one's connection it would be
  // dropped, and could then succeed only by being sent again.
  for (const std::string code : {"first-code-1", "second-code-2"}) app->call_ok("redeem_credit_code", {{"code", code}});
  // Counting by body tells the two codes apart: a resent redemption would show up as 2, a lost one
  // as a missing key.
  std::map<std::string, int> posts;
  for (const auto& request : cloud.requests()) ++posts[request.body];
  EXPECT_EQ(posts, (std::map<std::string, int>{{R"({"code":"first-code-1"})", 1}, {R"({"code":"second-code-2"})", 1}}));
}

TEST(WalletCommands, RedemptionShowsTheAnswersWalletInTheSessionsAccount) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/wallet/redeem", 200, {{"redeemedCredits", "80"}, {"wallet", kAnswerWallet}});
  auto app = account_app(cloud);
  cloud.sign_in_with_account(app->handle(), full_account());

  // The blanks around the code are gone from the request body, so the server sees the same text
  // that the form check measured.
  const core::Json result = app->call_ok("redeem_credit_code", {{"code", " code-abc-123 "}});
  EXPECT_EQ(cloud.requests().at(0).body, R"({"code":"code-abc-123"})");
  EXPECT_EQ(result["redeemedCredits"], "80");
  EXPECT_EQ(result["account"]["wallet"], kAnswerWallet);
  // The answer carries nothing but credits and a wallet, so plan, invite code and email have to
  // come from the account the session already held.
  EXPECT_EQ(result["account"]["membership"]["plan"]["code"], "pro");
  EXPECT_EQ(result["account"]["referral"]["inviteCode"], "ADA123");
  EXPECT_EQ(result["account"]["email"], "ada@example.com");
}

TEST(WalletCommands, SpentCodeIsReportedEvenWhenTheSessionHadNoWallet) {
  core::Json without_wallet = full_account();
  // By the time the answer arrives the code is spent, so a session account with no wallet, or one
  // that can't be read at all, must not turn the success into an error.
  without_wallet.erase("wallet");
  const struct {
    core::Json session_account;
    core::Json display_name;
  } cases[] = {
      {without_wallet, "Ada"},
      {core::Json::object(), nullptr},  // not an account this client can read
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    // The same answer in array form: fields are read by position, credits first and wallet second.
    cloud.reply_json("POST", "/v1/wallet/redeem", 200, core::Json::array({"5", kAnswerWallet}));
    auto app = account_app(cloud);
    cloud.sign_in_with_account(app->handle(), c.session_account);

    const core::Json result = app->call_ok("redeem_credit_code", {{"code", "ABCDEFGHIJ"}});
    EXPECT_EQ(result["redeemedCredits"], "5");
    EXPECT_EQ(result["account"]["wallet"], kAnswerWallet);
    // The unreadable session account yields a null name, while the wallet next to it is still
    // filled in from the answer.
    EXPECT_EQ(result["account"]["displayName"], c.display_name);
  }
}

TEST(WalletCommands, UnreadableWalletAnswers) {
  const struct {
    const char* path;
    const char* command;
    core::Json args;
    // Kept as raw text because two of the bodies, the empty one and `{} x`, are not JSON and could
    // not be written as a `core::Json` value.
    std::string body;
  } cases[] = {
      {"/v1/wallet/redeem", "redeem_credit_code", {{"code", "ABCDEFGHIJ"}},
       R"({"redeemedCredits":80,"wallet":{"availableCredits":"1","reservedCredits":"0","lifetimeGranted":"1","lifetimeConsumed":"0"}})"},
      {"/v1/wallet/redeem", "redeem_credit_code", {{"code", "ABCDEFGHIJ"}},
       R"(["1",{"availableCredits":"1","reservedCredits":"0","lifetimeGranted":"1","lifetimeConsumed":"0"},3])"},
      {"/v1/wallet/redeem", "redeem_credit_code", {{"code", "ABCDEFGHIJ"}}, R"({"redeemedCredits":"1","wallet":null})"},
      {"/v1/recharge/session", "create_cloud_recharge_session", core::Json::object(), R"({"expiresAt":"x"})"},
      {"/v1/recharge/session", "create_cloud_recharge_session", core::Json::object(), R"({"url":5})"},
      {"/v1/referrals/bind", "bind_cloud_referral", {{"inviteCode", "ab12cd"}}, ""},
      {"/v1/referrals/bind", "bind_cloud_referral", {{"inviteCode", "ab12cd"}}, "{} x"},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply("POST", c.path, test::ScriptedResponse{200, {{"Content-Type", "application/json"}}, c.body});
    auto app = account_app(cloud);
    cloud.sign_in_with_account(app->handle(), full_account());
    // A number for a string, an array with one element too many, a null wallet, a missing or
    // numeric url, an empty body and trailing text all end in this one error.
    EXPECT_EQ(app->call_error(c.command, c.args), "cloud_invalid_response: 额度服务器返回格式无效") << c.body;
  }
}

TEST(WalletCommands, CheckoutSessionPassesUrlAndExpiry) {
  // Unknown fields such as `extra` are dropped, and an absent expiry becomes an explicit null. The
  // array answer is read by position, url and then expiry.
  const struct {
    core::Json answer;
    core::Json result;
  } cases[] = {
      {{{"extra", 1}, {"url", "https://pay.example/s/1"}}, {{"url", "https://pay.example/s/1"}, {"expiresAt", nullptr}}},
      {core::Json::array({"https://p", "2027"}), {{"url", "https://p"}, {"expiresAt", "2027"}}},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply_json("POST", "/v1/recharge/session", 201, c.answer);
    auto app = account_app(cloud);
    cloud.sign_in(app->handle());
    EXPECT_EQ(app->call_ok("create_cloud_recharge_session").dump(), c.result.dump());
    const auto sent = cloud.requests().at(0);
    // The command takes no arguments but still posts an empty JSON object, not an empty body.
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(*sent.header("authorization"), "Bearer " + std::string(test::kFakeCloudToken));
  }
}

// A JSON error body becomes `code: message` in the server's own words. An empty or non-JSON body
// falls back to a general code with the HTTP status in its text. The replies set no headers, so
// the JSON is recognised without a Content-Type.
TEST(WalletCommands, ServerRefusalsKeepTheProceduresWords) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {409, R"({"error":"code_spent","message":"已使用"})", "code_spent: 已使用"},
      {500, "", "cloud_request_failed: 云端请求失败（HTTP 500）：服务器没有返回错误正文"},
      {502, "<html>bad gateway</html>", "cloud_request_failed: 云端请求失败（HTTP 502）：代理服务器返回了非 JSON 错误"},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply("POST", "/v1/referrals/bind", test::ScriptedResponse{c.status, {}, c.body});
    auto app = account_app(cloud);
    cloud.sign_in(app->handle());
    EXPECT_EQ(app->call_error("bind_cloud_referral", {{"inviteCode", "ab12cd"}}), c.error);
  }
}

TEST(WalletCommands, ReferralBindsTheNormalisedCodeAndAnswersTheFreshAccount) {
  // What the bind answers doesn't matter as long as it is JSON: object, array and null all lead on
  // to the account request that supplies the returned view.
  for (const core::Json& bind_answer : {core::Json::object(), core::Json::array(), core::Json(nullptr)}) {
    test::FakeCloud cloud;
    cloud.reply_json("POST", "/v1/referrals/bind", 200, bind_answer);
    core::Json bound_account = full_account();
    bound_account["referral"]["bound"] = true;
    cloud.reply_json("GET", "/v1/account", 200, bound_account);
    auto app = account_app(cloud);
    cloud.sign_in_with_account(app->handle(), full_account());

    const core::Json view = app->call_ok("bind_cloud_referral", {{"inviteCode", " ab12cd "}});
    const auto requests = cloud.requests();
    // The checks below index both requests, so the test must stop here if either one is absent.
    // The order counts too: fetching the account before the bind would return the old state.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"inviteCode":"AB12CD"})");
    EXPECT_EQ(requests[1].path, "/v1/account");
    EXPECT_EQ(view["referral"]["bound"], true);
    EXPECT_EQ(view["wallet"]["availableCredits"], "12.5");
  }
}

TEST(WalletCommands, AccountWithoutWalletFailsTheAccountCommands) {
  test::FakeCloud cloud;
  cloud.reply_json("GET", "/v1/account", 200, {{"user", {{"email", "e"}}}, {"wallet", nullptr}});
  cloud.reply_json("POST", "/v1/referrals/bind", 200, core::Json::object());
  auto app = account_app(cloud);
  cloud.sign_in(app->handle());
  // A null wallet makes the whole account unreadable to these commands. The bind fails as well
  // although its POST was answered with 200, because the account fetched after it has no wallet.
  EXPECT_EQ(app->call_error("get_cloud_account"), "cloud_invalid_response: 当前账号没有钱包");
  EXPECT_EQ(app->call_error("bind_cloud_referral", {{"inviteCode", "ab12cd"}}),
            "cloud_invalid_response: 当前账号没有钱包");
}

// Leaves out `requestId` and `description` and adds an unknown `extra`, so one entry tests both
// the filling with null and the dropping.
const char* const kEntry =
    R"({"id":"u1","type":"charge","amount":"-2","balanceAfter":"10","createdAt":"2026-12-01","extra":1})";

TEST(WalletCommands, UsageFillsAMissingBalanceFromTheAccount) {
  const struct {
    const char* name;
    std::string usage;
    // With a balance in the usage answer, even "0", one request is enough. Absent or null, it is
    // taken from the account, and an account without a wallet gives a null balance here, where
    // `get_cloud_account` would fail.
    std::optional<core::Json> account;  // none: no account request expected
    std::string result;
  } cases[] = {
      {"balance given", std::string(R"({"items":[],"availableCredits":"0","nextCursor":"c2"})"), std::nullopt,
       R"({"items":[],"nextCursor":"c2","availableCredits":"0"})"},
      {"balance absent", std::string(R"({"items":[)") + kEntry + "]}", full_account(),
       R"({"items":[{"id":"u1","requestId":null,"type":"charge","amount":"-2","balanceAfter":"10","description":null,"createdAt":"2026-12-01"}],"nextCursor":null,"availableCredits":"12.5"})"},
      {"balance null, account without wallet", R"({"items":[],"availableCredits":null})",
       core::Json({{"user", core::Json::object()}}), R"({"items":[],"nextCursor":null,"availableCredits":null})"},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply("GET", "/v1/wallet/usage", test::ScriptedResponse{200, {}, c.usage});
    if (c.account) cloud.reply_json("GET", "/v1/account", 200, *c.account);
    auto app = account_app(cloud);
    cloud.sign_in(app->handle());
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(app->call_ok("get_cloud_credit_usage").dump(), c.result) << c.name;
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), c.account ? 2u : 1u) << c.name;
    // The limit of 50 is sent although the call passed no arguments.
    EXPECT_EQ(requests[0].target, "/v1/wallet/usage?limit=50");
  }
}

// The first three usage answers are unreadable: a numeric amount, an entry without `createdAt`,
// and a bare two-element array. The last is readable but has no balance, so the 503 from the
// account request fails the call and the empty list is not returned on its own.
TEST(WalletCommands, UsageFailsWholeWhenEitherAnswerFails) {
  const struct {
    std::string usage;
    int account_status;
    std::string error;
  } cases[] = {
      {R"({"items":[{"id":"u","type":"t","amount":2,"balanceAfter":"1","createdAt":"c"}]})", 200,
       "cloud_invalid_response: 额度服务器返回格式无效"},
      {R"({"items":[{"id":"u","type":"t","amount":"2","balanceAfter":"1"}]})", 200,
       "cloud_invalid_response: 额度服务器返回格式无效"},
      {R"([[],null])", 200, "cloud_invalid_response: 额度服务器返回格式无效"},
      {R"({"items":[]})", 503, "cloud_request_failed: 云端请求失败（HTTP 503）：服务器没有返回错误正文"},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply("GET", "/v1/wallet/usage", test::ScriptedResponse{200, {}, c.usage});
    cloud.reply("GET", "/v1/account", test::ScriptedResponse{c.account_status, {}, ""});
    auto app = account_app(cloud);
    cloud.sign_in(app->handle());
    EXPECT_EQ(app->call_error("get_cloud_credit_usage"), c.error) << c.usage;
  }
}

}  // namespace
}  // namespace velmora::cloud_account
