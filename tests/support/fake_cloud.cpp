/*
 * Scripts answers on a loopback HTTP server and builds applications that reach it, because their
 * environment lookup names its origin as the cloud base. The reply functions turn into server
 * routes, and make_app lays out the data folder before it constructs the app. An optional account
 * service keeps its tokens behind a mutex in one shared Accounts object, used both by the route
 * handlers and by the sign-in, renewal and revocation methods. Call serve_accounts() before
 * sign_in_renewable(); plain sign_in() works without it. Failures during set-up or sign-in are
 * thrown, so a test stops there.
 */
#include "support/fake_cloud.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>

#include "cloud/session_store.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "net/network_environment.hpp"
#include "platform/system_services.hpp"
#include "support/shell_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {

// Decides by the request's place on its connection: the first (earlier_on_connection 0) goes to
// `answer`, the second (1) and later ones get the fault. A client that retries on a new connection
// therefore reaches `answer` again.
RouteHandler dropped_on_reused_connection(RouteHandler answer) {
  return [answer = std::move(answer)](const RecordedRequest& request) {
    if (request.earlier_on_connection == 0) return answer(request);
    ScriptedResponse dropped;
    dropped.fault = Fault::close_before_head;
    return dropped;
  };
}

FakeCloud::FakeCloud(HttpServerOptions options) : server_(options) {}
FakeCloud::~FakeCloud() = default;

std::string FakeCloud::base() const { return server_.origin(); }

void FakeCloud::reply(std::string method, std::string path, ScriptedResponse response) {
  server_.route(std::move(method), std::move(path), std::move(response));
}

void FakeCloud::reply(std::string method, std::string path, RouteHandler handler) {
  server_.route(std::move(method), std::move(path), std::move(handler));
}

void FakeCloud::reply_json(std::string method, std::string path, int status, const core::Json& body,
                           TestHeaders headers) {
  headers.emplace_back("Content-Type", "application/json");
  reply(std::move(method), std::move(path),
        ScriptedResponse{.status = status, .headers = std::move(headers), .body = core::write_json(body), .delay = {},
                         .fault = Fault::none});
}

void FakeCloud::reply_fault(std::string method, std::string path, Fault fault) {
  // The status and body are filled in so that a fault striking after the head, such as
  // truncated_body, has an answer to break off.
  reply(std::move(method), std::move(path),
        ScriptedResponse{.status = 200, .headers = {}, .body = "{\"status\":\"ok\"}", .delay = {}, .fault = fault});
}

std::vector<RecordedRequest> FakeCloud::requests() const { return server_.requests(); }
std::size_t FakeCloud::request_count() const { return server_.request_count(); }

std::filesystem::path FakeCloud::app_data_dir() const { return home_.path() / "data"; }
// Must stay in step with the XDG_STATE_HOME that make_app sets to home_/state, or diagnostics()
// would read from another folder than the app writes to.
std::filesystem::path FakeCloud::logs_dir() const { return home_.path() / "state" / "com.velmora.app" / "logs"; }

// Apps made by one fake share home_, so a second app finds the files that the first one left. The
// folder is removed with the fake, so the apps should go before it.
std::unique_ptr<TestApp> FakeCloud::make_app(std::shared_ptr<const commands::CommandRegistry> registry,
                                             FakeCloudAppOptions options) {
  auto variables = options.environment;
  // Set after the copy of the caller's variables, so these three win over entries of the same name
  // in options.environment.
  variables["HOME"] = home_.path().string();
  variables["XDG_STATE_HOME"] = (home_.path() / "state").string();
  variables["VELMORA_CLOUD_API_BASE"] = base();
  // Holds its own copy of the map, since the app keeps using the lookup after this function
  // returns. A name that is not in the map reads as unset, even if the test process has it in its
  // real environment.
  platform::EnvLookup lookup = [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
  };

  std::filesystem::create_directories(app_data_dir());
  // Written before the app is constructed, so the stored proxy is already there when the app first
  // looks.
  if (!options.stored_proxy.empty()) {
    std::filesystem::create_directories(app_data_dir() / "private");
    std::ofstream(app_data_dir() / "private" / "network_proxy.txt") << options.stored_proxy;
  }
  shell::AppOptions app_options = small_options(options.clock);
  app_options.app_data_dir = app_data_dir();
  app_options.services = std::make_shared<platform::SystemServices>(::velmora::test::process_tree(), lookup);
  app_options.headless_tool = true;
  app_options.resource_dir = resource_dir_;
  auto app = std::make_unique<TestApp>(std::move(registry), std::move(app_options));

  auto environment = std::make_unique<net::NetworkEnvironment>();
  // The same lookup that the system services got, so proxy variables and the cloud base come from
  // one set of values.
  environment->environment = lookup;
  environment->ca_file = options.ca_file;
  if (auto managed = app->handle().manage(std::move(environment)); !managed) {
    throw std::runtime_error(managed.error());
  }
  return app;
}

// Reads the file afresh on each call. A file that does not exist yet gives an empty list, while a
// line that does not parse throws, and so does a line caught half written.
std::vector<core::Json> FakeCloud::diagnostics(std::string_view event) const {
  std::vector<core::Json> records;
  std::ifstream in(logs_dir() / "renderer-diagnostics.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto record = core::parse_json(line);
    if (!record) throw std::runtime_error("unreadable diagnostics line: " + record.error());
    // A record without this field gives null here, so it is returned for the empty filter but
    // matches no named event.
    const core::Json& name = (*record)["event"];
    if (event.empty() || (name.is_string() && name.get<std::string>() == event)) records.push_back(std::move(*record));
  }
  return records;
}

// The account service's state. The route handlers hold it by shared_ptr, and the mutex covers the
// counters and token sets, which server handlers and the test's own thread both touch. `renewable`
// is set before the routes exist and not changed afterwards, so it is read without the lock.
struct FakeCloud::Accounts {
  std::mutex mutex;
  core::Json account;
  std::size_t issued = 0;
  std::size_t renewals = 0;
  bool renewable = true;
  std::set<std::string> access_tokens;
  std::set<std::string> refresh_tokens;

  // A fresh login answer; the caller holds the mutex.
  core::Json issue() {
    // The count goes into the claims as "n", which makes each access token different even for the
    // same account: the first login has n 1 and refresh-1, the next issue n 2 and refresh-2.
    ++issued;
    core::Json claims{{"sub", "test"}, {"n", issued}};
    if (!renewable) {
      // Claims count in seconds, the clock in milliseconds: 1700000000500 becomes iat 1700000000
      // and exp 1700003600.
      const std::int64_t now = core::system_clock().now_unix_millis() / 1000;
      claims["iat"] = now;
      claims["exp"] = now + 3600;
    }
    const std::string payload = claims.dump();
    // Only the middle part carries data. The account route checks a token by looking it up in
    // access_tokens, so the fixed first and last parts need not decode or verify.
    std::string token = "fake." +
                        core::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                         payload.size())) +
                        ".sig";
    std::string refresh = "refresh-" + std::to_string(issued);
    access_tokens.insert(token);
    if (!renewable) return {{"accessToken", token}, {"account", account}, {"accessTokenExpiresIn", "1h"}};
    refresh_tokens.insert(refresh);
    return {{"accessToken", token}, {"account", account}, {"accessTokenExpiresIn", "1h"}, {"refreshToken", refresh}};
  }
};

namespace {

ScriptedResponse json_answer(int status, const core::Json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump(), .delay = {},
          .fault = Fault::none};
}

ScriptedResponse unauthorized() {
  return json_answer(401, {{"error", "unauthorized"}, {"message", "登录已过期"}});
}

}  // namespace

// The first poll of t1 already finds the task finished, so a caller passes through "queued" just
// once, in the answer to its POST.
void FakeCloud::serve_model_answer(const std::string& content) {
  reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  reply_json("GET", "/v1/ai/tasks/t1", 200,
             {{"taskId", "t1"},
              {"status", "succeeded"},
              {"stage", "model"},
              {"progress", 100},
              {"result", {{"choices", core::Json::array({{{"message", {{"content", content}}}, {"finish_reason", "stop"}}})}}}});
}

core::Json FakeCloud::default_account() {
  return {{"user", {{"email", "user@example.test"}, {"displayName", "Tester"}}},
          {"wallet",
           {{"availableCredits", "100"}, {"reservedCredits", "0"}, {"lifetimeGranted", "100"}, {"lifetimeConsumed", "0"}}}};
}

void FakeCloud::serve_accounts(core::Json account, AccountRenewal renewal) {
  // A new object on each call: tokens and the renewal count of an earlier call are forgotten, and
  // the routes below replace those that used the old one.
  accounts_ = std::make_shared<Accounts>();
  accounts_->account = std::move(account);
  accounts_->renewable = renewal == AccountRenewal::offered;
  reply_json("POST", "/v1/auth/email/send-code", 200, {{"challengeId", "challenge-1"}, {"expiresIn", 600}, {"resendAfter", 60}});
  reply("POST", "/v1/auth/email/verify", [accounts = accounts_](const RecordedRequest&) {
    std::lock_guard lock(accounts->mutex);
    return json_answer(200, accounts->issue());
  });
  reply("POST", "/v1/auth/refresh", [accounts = accounts_](const RecordedRequest& request) {
    if (!accounts->renewable) return json_answer(404, {{"error", "not_found"}, {"message", "Not Found"}});
    auto body = core::parse_json(request.body);
    // A body that is not JSON ends as a null pointer too, so it gets the same 401 as a missing or
    // unknown token.
    const core::Json* refresh = body ? core::json_find(*body, "refreshToken") : nullptr;
    std::lock_guard lock(accounts->mutex);
    if (refresh == nullptr || !refresh->is_string() || !accounts->refresh_tokens.contains(refresh->get<std::string>())) {
      return unauthorized();
    }
    ++accounts->renewals;
    // issue() also adds a new refresh token to the set, but it is not sent. After one login and
    // one renewal the client holds access token n 2 and still refresh-1.
    core::Json answer = accounts->issue();
    answer.erase("refreshToken");  // the one sent stays valid
    return json_answer(200, answer);
  });
  reply("GET", "/v1/account", [accounts = accounts_](const RecordedRequest& request) {
    const std::string* authorization = request.header("authorization");
    std::lock_guard lock(accounts->mutex);
    // The prefix test comes first because substr(7) drops exactly the seven characters of "Bearer
    // " and would throw on a shorter value.
    if (authorization == nullptr || !authorization->starts_with("Bearer ") ||
        !accounts->access_tokens.contains(authorization->substr(7))) {
      return unauthorized();
    }
    return json_answer(200, accounts->account);
  });
}

// Takes a login straight from issue() without an HTTP request, so requests() shows no verify call
// for it.
void FakeCloud::sign_in_renewable(const shell::AppHandle& app) const {
  if (!accounts_) throw std::runtime_error("sign_in_renewable needs serve_accounts()");
  core::Json answer;
  {
    // Held for issue() alone, so the route handlers are not kept waiting while the session is
    // stored.
    std::lock_guard lock(accounts_->mutex);
    answer = accounts_->issue();
  }
  auto login = cloud::read_email_verification_response(answer);
  if (!login) throw std::runtime_error(login.error());
  if (auto stored = cloud::store_cloud_login(app, *login); !stored) {
    throw std::runtime_error("sign-in failed: " + stored.error());
  }
}

// Counts successful refreshes, not logins; 0 when serve_accounts() was not called.
std::size_t FakeCloud::renewals() const {
  if (!accounts_) return 0;
  std::lock_guard lock(accounts_->mutex);
  return accounts_->renewals;
}

void FakeCloud::revoke_access_tokens() {
  if (!accounts_) return;
  std::lock_guard lock(accounts_->mutex);
  // Refresh tokens stay valid, so a renewable session gets 401 on its next account request and can
  // then obtain a working token.
  accounts_->access_tokens.clear();
}

// The token is not entered in the account service's set, so GET /v1/account from serve_accounts()
// answers it with 401. Use sign_in_renewable() where that route matters.
void FakeCloud::sign_in(const shell::AppHandle& app, std::string token) const {
  sign_in_with_account(app, core::Json::object(), std::move(token));
}

void FakeCloud::sign_in_with_account(const shell::AppHandle& app, core::Json account, std::string token) const {
  cloud::EmailVerificationResponse answer;
  answer.access_token = std::move(token);
  answer.account = std::move(account);
  if (auto stored = cloud::store_cloud_login(app, answer); !stored) {
    throw std::runtime_error("sign-in failed: " + stored.error());
  }
}

}  // namespace velmora::test
