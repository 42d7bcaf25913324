// The signed-in session: the stored sign-in, the token cache and its
// lifetime, and the 401 step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "cloud_test_support.hpp"
#include "core/base64.hpp"

namespace velmora::cloud {
namespace {

using namespace std::chrono_literals;
using testing::app_on;
using testing::only_record;
using testing::token_with;

struct SessionTest : ::testing::Test {
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(1'800'000'000'000);
  test::FakeCloud cloud;
  std::unique_ptr<test::TestApp> app =
      app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
  shell::AppHandle handle() { return app->handle(); }
};

TEST_F(SessionTest, NobodySignedInMeansNoToken) {
  EXPECT_EQ(signed_in_access_token(handle()).error(), "cloud_account_required: 请先完成邮箱注册或登录");
}

TEST_F(SessionTest, StoresOwnerOnlyAndServesTheTokenForItsLifetime) {
  EmailVerificationResponse answer{"tok-life", {{"user", {{"email", "a@b.c"}}}}, "90s", std::nullopt, std::nullopt};
  ASSERT_TRUE(store_cloud_login(handle(), answer));

  struct stat info {};
  ASSERT_EQ(::stat((storage::secret_file_path(cloud.app_data_dir(), storage::SecretFile::cloud_session)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(only_record(cloud, "cloud_token_received"),
            core::Json::parse(R"({"cacheLifetimeSeconds":90,"serverClockAvailable":false})"));
  EXPECT_EQ(test::read_file_text(cloud.logs_dir() / "renderer-diagnostics.jsonl").find("tok-life"),
            std::string::npos);

  EXPECT_EQ(signed_in_access_token(handle()).value(), "tok-life");
  clock->advance(89s);
  EXPECT_EQ(signed_in_access_token(handle()).value(), "tok-life");
  clock->advance(1s);
  EXPECT_EQ(signed_in_access_token(handle()).error(), kLoginRequiredText) << "an expiry equal to now does not serve";
}

TEST_F(SessionTest, ARecordChangedOutsideTheStoreStopsTheCache) {
  cloud.sign_in(handle(), "tok-a");
  std::ofstream(storage::secret_file_path(cloud.app_data_dir(), storage::SecretFile::cloud_session)) << R"({"accessToken":"other","account":{}})";
  EXPECT_EQ(signed_in_access_token(handle()).error(), kLoginRequiredText);
}

TEST_F(SessionTest, ARenewalNeverOverwritesANewerSignIn) {
  cloud.sign_in(handle(), "tok-a");
  const std::string started_from = read_stored_sign_in(handle()).value().value();
  cloud.sign_in(handle(), "tok-b");
  EmailVerificationResponse renewed{"tok-c", core::Json::object(), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(store_cloud_login(handle(), renewed, started_from).error(),
            "cloud_account_changed: 账号已更改，请重新执行当前操作");
  EXPECT_EQ(signed_in_access_token(handle()).value(), "tok-b");
  const std::string current = read_stored_sign_in(handle()).value().value();
  EXPECT_TRUE(store_cloud_login(handle(), renewed, current));
  EXPECT_EQ(signed_in_access_token(handle()).value(), "tok-c");
}

TEST_F(SessionTest, A401DropsOnlyTheTokenThatWasSent) {
  cloud.reply_json("GET", "/v1/account", 401, {{"error", "unauthorized"}, {"message", "登录已过期"}});
  cloud.sign_in(handle(), "tok-cached");

  EXPECT_EQ(execute_cloud_get(handle(), "/v1/account", "tok-other").error(), "unauthorized: 登录已过期");
  EXPECT_EQ(signed_in_access_token(handle()).value(), "tok-cached") << "another token leaves the cache alone";

  EXPECT_EQ(execute_cloud_get(handle(), "/v1/account", "tok-cached").error(), "unauthorized: 登录已过期");
  EXPECT_EQ(signed_in_access_token(handle()).error(), kLoginRequiredText);
  EXPECT_EQ(execute_cloud_get(handle(), "/v1/account", "tok-cached").error(), "unauthorized: 登录已过期");

  const auto records = cloud.diagnostics("cloud_auth_rejected");
  ASSERT_EQ(records.size(), 3u);
  const bool invalidated[] = {false, true, false};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["details"]["cachedTokenInvalidated"], invalidated[i]) << i;
    EXPECT_EQ(records[i]["details"]["automaticRequestReplay"], false);
    EXPECT_EQ(records[i]["details"]["operation"], "other_cloud_request");
    EXPECT_EQ(records[i]["details"]["httpStatus"], 401);
  }
  EXPECT_EQ(cloud.requests().size(), 3u) << "a 401 is never replayed";
}

// An empty (new run) or expired cache renews the session from the stored
// sign-in's refresh token, sent in the body and never as a bearer token.
TEST_F(SessionTest, AnExpiredOrEmptyCacheRenewsFromTheStoredSignIn) {
  cloud.serve_accounts();
  cloud.sign_in_renewable(handle());
  const std::string first = signed_in_access_token(handle()).value();
  clock->advance(std::chrono::seconds(kMaxTokenCacheSeconds));

  const std::string renewed = signed_in_access_token(handle()).value();
  EXPECT_NE(renewed, first);
  EXPECT_EQ(signed_in_access_token(handle()).value(), renewed) << "a renewed token is cached";
  EXPECT_EQ(cloud.renewals(), 1u);
  const auto refresh = cloud.requests().back();
  EXPECT_EQ(refresh.path, kSessionRenewPath);
  EXPECT_EQ(refresh.header("authorization"), nullptr);
  EXPECT_EQ(core::Json::parse(refresh.body), core::Json({{"refreshToken", "refresh-1"}}));

  // The renewal was stored owner-only; a new run reads it back and renews.
  struct stat info {};
  ASSERT_EQ(::stat((storage::secret_file_path(cloud.app_data_dir(), storage::SecretFile::cloud_session)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto next_run = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
  const auto session = signed_in_cloud_session(next_run->handle());
  ASSERT_TRUE(session) << session.error();
  EXPECT_NE(session->access_token, renewed);
  EXPECT_EQ(session->account, test::FakeCloud::default_account());
  EXPECT_EQ(cloud.renewals(), 2u);
}

TEST_F(SessionTest, LookUpsThatFindTheCacheEmptyTogetherRenewOnce) {
  cloud.serve_accounts();
  cloud.sign_in_renewable(handle());
  clock->advance(std::chrono::seconds(kMaxTokenCacheSeconds));
  std::vector<std::future<core::Result<std::string>>> lookups;
  for (int i = 0; i < 4; ++i) {
    lookups.push_back(std::async(std::launch::async, [this] { return signed_in_access_token(handle()); }));
  }
  std::set<std::string> tokens;
  for (auto& lookup : lookups) {
    auto token = lookup.get();
    ASSERT_TRUE(token) << token.error();
    tokens.insert(*token);
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(cloud.renewals(), 1u);
}

// A refused renewal leaves the stored sign-in alone and never shows the
// secret, even when the service repeats it; a sign-in without a refresh
// token cannot renew and asks for a new sign-in without sending anything.
TEST_F(SessionTest, ARefusedOrImpossibleRenewalKeepsTheSecretOut) {
  cloud.reply_json("POST", std::string(kSessionRenewPath), 401,
                   {{"error", "unauthorized"}, {"message", "令牌 r-secret-1 已失效"}});
  EmailVerificationResponse answer{"tok-1", core::Json::object(), "1s", std::nullopt, "r-secret-1"};
  ASSERT_TRUE(store_cloud_login(handle(), answer));
  const std::string record = read_stored_sign_in(handle()).value().value();
  clock->advance(1s);
  const auto refused = signed_in_access_token(handle());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("unauthorized: ")) << refused.error();
  EXPECT_EQ(refused.error().find("r-secret-1"), std::string::npos) << refused.error();
  EXPECT_EQ(read_stored_sign_in(handle()).value().value(), record);
  EXPECT_EQ(test::read_file_text(cloud.logs_dir() / "renderer-diagnostics.jsonl").find("r-secret-1"),
            std::string::npos);

  cloud.sign_in(handle(), "tok-without-refresh");
  clock->advance(std::chrono::seconds(kMaxTokenCacheSeconds));
  const std::size_t sent = cloud.request_count();
  EXPECT_EQ(signed_in_access_token(handle()).error(), kLoginRequiredText);
  EXPECT_EQ(cloud.request_count(), sent);
}

// A service that gives no refresh token: each new run (and the same run once
// its cache has expired) takes up the stored token for the rest of its
// lifetime, and not a second longer; the wall clock (moved by the server's
// offset where the login answer carried the server's time) decides.
TEST_F(SessionTest, WithoutRenewalTheStoredTokenServesLaterRunsForItsLifetime) {
  const std::int64_t signed_in_at = 1'800'000'000;  // the fixture clock's wall time, in seconds
  const struct {
    const char* what;
    std::string token;
    std::optional<std::string> stated;
    std::optional<std::int64_t> server_time;
    std::int64_t lifetime;  // seconds after the sign-in, on our wall clock
  } cases[] = {
      {"no exp: sign-in time plus the cache lifetime", "opaque-1", "5m", std::nullopt, 300},
      {"exp judged by the wall clock", token_with(R"({"exp":1800002000})"), std::nullopt, std::nullopt, 2000},
      {"exp judged by the server's clock, 100 s ahead", token_with(R"({"exp":1800003100})"), "1h",
       signed_in_at + 100, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock->set_unix_millis(signed_in_at * 1000);
    ASSERT_TRUE(store_cloud_login(handle(), {c.token, {{"user", {{"email", "a@b.c"}}}}, c.stated, c.server_time,
                                             std::nullopt}));
    auto next_run = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
    const auto session = signed_in_cloud_session(next_run->handle());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->access_token, c.token);
    EXPECT_EQ(session->account["user"]["email"], "a@b.c");
    EXPECT_EQ(current_cloud_session(next_run->handle(), SessionRenewal::always)->access_token, c.token);

    clock->advance(std::chrono::seconds(c.lifetime - 1));
    EXPECT_EQ(signed_in_access_token(next_run->handle()).value(), c.token) << "one second before the end";
    auto last_run = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
    EXPECT_EQ(signed_in_access_token(last_run->handle()).value(), c.token);
    clock->advance(1s);
    EXPECT_EQ(signed_in_access_token(next_run->handle()).error(), kLoginRequiredText);
    auto late_run = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
    EXPECT_EQ(signed_in_access_token(late_run->handle()).error(), kLoginRequiredText);
  }
  EXPECT_EQ(cloud.request_count(), 0u) << "nothing is sent to take up a stored token";
}

// A stored token the service refused is not taken up again, and a wall clock
// set back before the sign-in cannot judge (nor lengthen) its life.
TEST_F(SessionTest, ARefusedStoredTokenIsNotTakenUpAgain) {
  cloud.reply_json("GET", "/v1/account", 401, {{"error", "unauthorized"}, {"message", "登录已过期"}});
  ASSERT_TRUE(store_cloud_login(handle(), {"tok-stored", core::Json::object(), "90s", std::nullopt, std::nullopt}));
  clock->set_unix_millis(1'799'999'000'000);
  auto next_run = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});
  EXPECT_EQ(signed_in_access_token(next_run->handle()).error(), kLoginRequiredText);

  clock->set_unix_millis(1'800'000'000'000);
  EXPECT_EQ(signed_in_access_token(next_run->handle()).value(), "tok-stored");
  EXPECT_EQ(execute_cloud_get(next_run->handle(), "/v1/account", "tok-stored").error(), "unauthorized: 登录已过期");
  EXPECT_EQ(signed_in_access_token(next_run->handle()).error(), kLoginRequiredText);
}

TEST(ReadEmailVerificationResponse, ReadsStrictly) {
  const auto read = [](const char* text) { return read_email_verification_response(core::Json::parse(text)); };
  const auto good = read(R"({"accessToken":"t","account":{},"accessTokenExpiresIn":null,"__clientServerTime":7,"x":1})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->client_server_time, 7);
  EXPECT_EQ(good->access_token_expires_in, std::nullopt);
  EXPECT_EQ(good->refresh_token, std::nullopt);
  EXPECT_EQ(read(R"({"accessToken":"t","account":{},"refreshToken":"r"})")->refresh_token, "r");
  for (const char* bad : {R"({"account":{}})", R"({"accessToken":"t"})", R"({"accessToken":1,"account":{}})",
                          R"({"accessToken":"t","account":{},"__clientServerTime":1.5})",
                          R"({"accessToken":"t","account":{},"accessTokenExpiresIn":90})",
                          R"({"accessToken":"t","account":{},"refreshToken":7})", "[]"}) {
    EXPECT_EQ(read(bad).error(), "cloud_invalid_response: 授权服务器返回格式无效") << bad;
  }
}

}  // namespace
}  // namespace velmora::cloud
