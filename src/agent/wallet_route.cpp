// The transport side of the wallet-task engine: clients, one request, the
// submission POST with its direct retry, pauses and the cloud-side cancel.
#include <utility>

#include "agent/http_status.hpp"
#include "agent/wallet_tasks.hpp"
#include "cloud/api_base.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "commands/blocking_steps.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "net/client_builders.hpp"
#include "net/effective_proxy.hpp"
#include "net/network_environment.hpp"
#include "net/network_error.hpp"
#include "shell/runtime.hpp"

namespace velmora::agent {
namespace {

// Tells a failure while connecting from one after the request may have gone out; post_wallet_task
// sends a second time only for the former.
bool failed_to_connect(const net::HttpError& error) { return error.connect_step != net::ConnectStep::none; }

}  // namespace

// The direct client may be empty, so callers test it before choosing that route. The dedicated
// flag starts false, and submit_wallet_chat_task sets it for the canvas text agent.
core::Result<WalletClients> build_wallet_clients(const shell::AppHandle& app, Millis limit, bool follow_redirects) {
  auto pair = net::shared_async_clients(app, limit, follow_redirects);
  VELMORA_TRY(pair);
  return WalletClients{pair->primary, pair->direct, false};
}

// Blocks the calling thread until the answer or the failure is there. A null body sends neither a
// body nor a Content-Type header, as the GET and DELETE callers need.
net::HttpResult send_wallet_request(const shell::AppHandle& app, const net::SharedAsyncClient& client,
                                    std::string_view method, std::string_view path, std::string_view token,
                                    const core::Json* body) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = cloud::cloud_api_base(app) + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = core::write_json(*body);
  }
  return client->send(std::move(request)).get();
}

// Gives nullopt only when no status arrived. A status with a broken body still counts as an
// answer: it keeps the status, an empty body and the error in body_failure.
std::optional<WalletAnswer> wallet_answer_of(net::HttpResult result, bool direct) {
  if (result) return WalletAnswer{result->status, std::move(result->body), direct, std::nullopt};
  if (result.error().response_status == 0) return std::nullopt;
  const long status = result.error().response_status;
  return WalletAnswer{status, {}, direct, std::move(result.error())};
}

core::Result<core::Json> read_wallet_answer_json(const shell::AppHandle& app, const WalletAnswer& answer,
                                                 std::string_view operation) {
  // Must come before parsing: the body is empty in this case, and the parser would hide the
  // network error behind a JSON one.
  if (answer.body_failure) {
    cloud::classify_cloud_failure(app, answer.status, operation, *answer.body_failure);
    return core::fail(net::classify_network_error(*answer.body_failure));
  }
  auto parsed = core::parse_json(answer.body);
  // The parser's message is wrapped as a decode-stage error just for classification; the caller
  // gets the parse result itself.
  if (!parsed) cloud::classify_cloud_failure(app, answer.status, operation, decode_failure(parsed.error()));
  return parsed;
}

// Sends at most two POSTs, the second only when the first failed while connecting. The error text
// is meant for display; the returned answer records which route it came by.
std::expected<WalletAnswer, std::string> post_wallet_task(const shell::AppHandle& app, const WalletClients& clients,
                                                          std::string_view token, const core::Json& body) {
  auto first = send_wallet_request(app, clients.proxy, "POST", kTaskEndpointPath, token, &body);
  // A head that arrived is the cloud's answer, even when its body broke off:
  // the task may be accepted, so it is never sent again on the direct route.
  if (first || first.error().response_status != 0) return *wallet_answer_of(std::move(first), false);
  const net::HttpError& failure = first.error();
  // A connection that timed out is worth the direct route only for the
  // canvas text agent's own pair; any other timeout may have reached the cloud.
  const bool retry = clients.direct && failed_to_connect(failure) &&
                     (is_canvas_text_agent_task(clients.dedicated, body) || failure.stage != net::NetworkStage::timeout);
  // For example, a refused proxy connection goes on to the direct route, while a connection
  // timeout does so only for the dedicated canvas pair. Without a direct client there is no second
  // try.
  if (!retry) return std::unexpected("提交后台任务失败：" + net::classify_network_error(failure));
  auto second = send_wallet_request(app, clients.direct, "POST", kTaskEndpointPath, token, &body);
  // The dereference can't meet an empty optional, since wallet_answer_of gives nullopt only for an
  // error with status 0, which this test rules out.
  if (second || second.error().response_status != 0) return *wallet_answer_of(std::move(second), true);
  return std::unexpected("提交后台任务失败：自动代理线路 " + net::classify_network_error(failure) + "；直连重试 " +
                         net::classify_network_error(second.error()));
}

// Returns whether a stop was seen, not whether the full time passed. It watches the app's stop
// signal and, when given, the request's own.
bool wallet_pause(const shell::AppHandle& app, const AgentRuntimeState& state, Millis duration,
                  const platform::StopSignal* stop) {
  const auto stopped = [&] { return state.app_stopping->stopped() || (stop != nullptr && stop->stopped()); };
  // A zero or negative duration doesn't wait but still reports the stop state.
  if (duration <= Millis::zero() || stopped()) return stopped();
  // A pause function set in the state replaces the clock wait, and the signals are read again
  // after it returns.
  if (state.pause) {
    state.pause(duration);
    return stopped();
  }
  return commands::pause_on_app_clock(app, duration, {stop, state.app_stopping.get()});
}

net::HttpError decode_failure(std::string message) {
  net::HttpError error;
  error.stage = net::NetworkStage::decode;
  error.message = std::move(message);
  return error;
}

// Prefers the cloud's own message: a 403 with {"message":"x"} ends in "x". A null answer, a
// non-object or a message that isn't a string gives the fallback.
std::string task_http_failure_text(long status, const core::Json* answer, std::string_view fallback) {
  const core::Json* message = answer != nullptr && answer->is_object() ? core::json_find(*answer, "message") : nullptr;
  const std::string text = message != nullptr && message->is_string() ? message->get<std::string>() : std::string(fallback);
  return "提交后台任务 HTTP " + http_status_text(status) + "：" + text;
}

// Returns at once and reports nothing: a missing token, path or client ends the job silently, and
// the DELETE's result is dropped.
void cancel_wallet_task_on_server(const shell::AppHandle& app, std::string_view task_id) {
  // The id is copied into a string because the caller's view may be gone by the time the job runs.
  app.runtime().spawn([app, task = std::string(task_id)] {
    auto token = cloud::signed_in_access_token(app);
    if (!token) return;
    auto path = wallet_task_path(task);
    if (!path) return;
    const auto proxy = net::resolve_effective_proxy(app);
    // The job builds a client of its own from the proxy in force now, so it depends on no client
    // held by the caller.
    auto client = net::build_async_client(proxy ? std::optional<std::string>(proxy->url) : std::nullopt,
                                          kCloudCancelLimit, true, net::network_environment(app));
    if (!client) return;
    (void)send_wallet_request(app, *client, "DELETE", *path, *token, nullptr);
  });
}

}  // namespace velmora::agent
