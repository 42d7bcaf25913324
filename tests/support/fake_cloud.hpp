#pragma once
// A stand-in for the cloud service on 127.0.0.1: every method and path is
// scriptable (status, headers such as Date, body, delay, a connection dropped
// before or after the head), every request is logged as it arrived (method,
// raw path, headers, body), and it makes applications whose cloud base
// points at it, signed in with a known token.
//
//   test::FakeCloud cloud;
//   cloud.reply_json("POST", "/v1/ai/images/generations", 200, {{"images", json::array()}});
//   auto app = cloud.make_app(test::registry_of({&cloud::bind_cloud_commands}));
//   cloud.sign_in(app->handle());
//   ... app->call_ok("generate_cloud_images", ...) ...
//   EXPECT_EQ(cloud.requests().at(0).header("authorization"), ...);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "shell/app_handle.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {

// The token sign_in stores: a JWT-shaped text without claims, so the cache
// keeps it for the full 720 s.
inline constexpr std::string_view kFakeCloudToken = "fake.eyJzdWIiOiJ0ZXN0In0.sig";

// What an app made by FakeCloud sees of its surroundings.
struct FakeCloudAppOptions {
  // Extra environment variables (proxy variables, NO_PROXY...). HOME,
  // XDG_STATE_HOME and VELMORA_CLOUD_API_BASE are set by the fake.
  std::map<std::string, std::string, std::less<>> environment;
  // The text of network_proxy.txt ("" writes none).
  std::string stored_proxy;
  // The clock of the app (the system clock when null).
  std::shared_ptr<const core::Clock> clock;
  // Trust anchors for a TLS fake (test_certificate().certificate).
  std::optional<std::filesystem::path> ca_file;
};

// For a fake made with HttpServerOptions{.keep_alive = true}: `answer`
// answers every request that opens a connection; one that arrives on a
// connection kept alive from an earlier request is read in full, logged, and
// then the connection is closed without a byte of answer, as a server closes
// an idle connection just as the next request comes in.
RouteHandler dropped_on_reused_connection(RouteHandler answer);

class FakeCloud {
 public:
  explicit FakeCloud(HttpServerOptions options = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The cloud base the apps use ("http://127.0.0.1:<port>").
  std::string base() const;

  // Scripts the answer to `method` ("*" for any) on `path` (matched without
  // its query); a later script for the same pair replaces the earlier one.
  // Unscripted requests get 404.
  void reply(std::string method, std::string path, ScriptedResponse response);
  void reply(std::string method, std::string path, RouteHandler handler);
  // A JSON answer with "Content-Type: application/json" and any extra headers.
  void reply_json(std::string method, std::string path, int status, const core::Json& body,
                  TestHeaders headers = {});
  // A fault (Fault::close_before_head, reset, truncated_body, never_answer).
  void reply_fault(std::string method, std::string path, Fault fault);

  // Every request so far, in arrival order; `target` is the raw path as sent.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // A fresh app on a temporary data folder whose cloud base is this fake.
  std::unique_ptr<TestApp> make_app(std::shared_ptr<const commands::CommandRegistry> registry,
                                    FakeCloudAppOptions options = {});
  // The resource folder of the apps made from now on (a harness runtime under "h").
  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }
  // Where the apps' data and local-data (logs) folders lie.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path logs_dir() const;  // renderer diagnostics
  // The renderer diagnostics records with event `event` (all when empty).
  std::vector<core::Json> diagnostics(std::string_view event = {}) const;

  // Signs `app` in with `token` through the session store, as a login would.
  void sign_in(const shell::AppHandle& app, std::string token = std::string(kFakeCloudToken)) const;
  // The same, with the account the login answer carried (an account record
  // of the service, kept by the session as sent).
  void sign_in_with_account(const shell::AppHandle& app, core::Json account,
                            std::string token = std::string(kFakeCloudToken)) const;

  // A small account service on this fake: send-code and verify sign anyone
  // in with any six-digit code, the refresh tokens it issued renew a session
  // (POST /v1/auth/refresh; others get 401), and GET /v1/account answers
  // `account` to an access token it issued (others get 401). Access tokens
  // are JWT-shaped with "sub" "test" (kFakeCloudToken's account), stated to
  // last "1h"; revoke_access_tokens() makes every one issued so far fail.
  // `AccountRenewal::none` is a service without renewal: its login answers
  // carry no refresh token, its tokens an "iat" and an "exp" one hour after
  // the real time of issue, and /v1/auth/refresh is not served.
  enum class AccountRenewal { offered, none };
  void serve_accounts(core::Json account = default_account(), AccountRenewal renewal = AccountRenewal::offered);
  static core::Json default_account();
  // Signs `app` in as verify would, with a session the account service renews.
  void sign_in_renewable(const shell::AppHandle& app) const;
  // How many renewals the account service answered with a new session.
  std::size_t renewals() const;
  void revoke_access_tokens();
  // A model answer for the chat paths: the wallet task t1, queued at its
  // POST and succeeded with `content` as the model's message.
  void serve_model_answer(const std::string& content);

  LoopbackHttpServer& server() { return server_; }

 private:
  struct Accounts;
  std::shared_ptr<Accounts> accounts_;
  std::filesystem::path resource_dir_;
  LoopbackHttpServer server_;
  TempDir home_;
};

}  // namespace velmora::test
