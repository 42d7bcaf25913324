// Settling whether the cloud received a submission whose answer was lost:
// ask by request id, resubmit the same body only when the cloud says it never
// got it, and give up after five attempts with doubling pauses.
#include "agent/cancellation.hpp"
#include "agent/http_status.hpp"
#include "agent/stream_events.hpp"
#include "agent/wallet_tasks.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace velmora::agent {
namespace {

// Only found and error end the retry loop at once. not_received permits a new POST, while
// undecided covers answers that prove nothing, such as a timeout or a 503, and leads just to
// another look-up.
enum class Receipt { found, not_received, undecided, error };

struct ReceiptOutcome {
  Receipt kind = Receipt::undecided;
  WalletTaskSubmission submission;
  std::string error;
  static ReceiptOutcome of(Receipt kind) { return {kind, {}, {}}; }
  static ReceiptOutcome failed(std::string text) { return {Receipt::error, {}, std::move(text)}; }
};

// Statuses that may clear up by themselves. The look-up treats them as undecided, and a
// resubmission that gets one goes on to the next attempt instead of failing.
bool passing_fault(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// Sorts one GET by request id into a Receipt. It leans towards undecided, because not_received
// makes the caller send the task again and error makes it stop asking.
ReceiptOutcome check_wallet_task_receipt(const shell::AppHandle& app, const net::SharedAsyncClient& client,
                                         std::string_view path, std::string_view token, std::string_view request_id) {
  auto answer = send_wallet_request(app, client, "GET", path, token, nullptr);
  // A reply whose body broke off also lands here, whatever its status was.
  if (!answer) return {};
  const long status = answer->status;
  // Only a JSON body with error "not_found" proves the task is absent. Any other 404, such as an
  // HTML page from something in between, stays undecided, so it can't trigger a second POST.
  if (status == 404) {
    auto body = core::parse_json(answer->body);
    const core::Json* code = body && body->is_object() ? core::json_find(*body, "error") : nullptr;
    if (code != nullptr && code->is_string() && code->get_ref<const std::string&>() == "not_found") {
      return ReceiptOutcome::of(Receipt::not_received);
    }
    return {};
  }
  if (passing_fault(status)) return {};
  if (status >= 200 && status <= 299) {
    auto body = core::parse_json(answer->body);
    if (!body) return {};
    const core::Json* id = body->is_object() ? core::json_find(*body, "requestId") : nullptr;
    const core::Json* type = body->is_object() ? core::json_find(*body, "type") : nullptr;
    // Parsed JSON that names another request or type, or isn't an object at all, is final: taking
    // its task id could attach this chat to a different task.
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != request_id || type == nullptr ||
        !type->is_string() || type->get_ref<const std::string&>() != "agent_chat") {
      return ReceiptOutcome::failed("后台回执与原任务不匹配");
    }
    // The ids match but the task id or status is missing or blank, so the next attempt asks again.
    if (auto receipt = read_wallet_task_receipt(*body)) return {Receipt::found, *receipt, {}};
    return {};
  }
  return ReceiptOutcome::failed("查询原任务返回 HTTP " + http_status_text(status));
}

}  // namespace

// Stricter than read_wallet_task_submission: a taskId or status made only of whitespace is refused
// too, since a blank id could not be polled.
std::optional<WalletTaskSubmission> read_wallet_task_receipt(const core::Json& value) {
  auto submission = read_wallet_task_submission(value);
  if (!submission || core::trim_unicode(submission->taskId).empty() || core::trim_unicode(submission->status).empty()) {
    return std::nullopt;
  }
  return *submission;
}

std::expected<Reconnected, std::string> reconnect_wallet_chat_task(const shell::AppHandle& app,
                                                                   AgentRuntimeState& state,
                                                                   const WalletClients& clients,
                                                                   const ReconnectInputs& inputs) {
  const core::Json* id = inputs.body != nullptr && inputs.body->is_object() ? core::json_find(*inputs.body, "requestId")
                                                                            : nullptr;
  if (id == nullptr || !id->is_string()) return std::unexpected("缺少原任务请求号");
  // This id must be the one in the body, because it forms the look-up path and is compared with
  // the requestId in the receipt.
  const std::string request_id = id->get<std::string>();
  auto path = wallet_task_lookup_path(request_id);
  if (!path) return std::unexpected("任务查询路径无效");
  // Look-ups use their own pair with their own time limit and with redirects followed;
  // resubmissions go through the caller's clients.
  auto lookup_clients = build_wallet_clients(app, kReceiptLookupLimit, true);
  if (!lookup_clients) return std::unexpected(lookup_clients.error());

  const auto cancelled = [&] { return is_request_stopped(state, inputs.agent_request_id); };
  bool direct = inputs.start_direct;
  for (std::uint32_t attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
    // Cancellation skips the notice and the pause but not the look-up below, so a task the cloud
    // already holds is still returned instead of being reported as cancelled.
    if (!cancelled()) {
      emit_agent_stream(app, keys_ascending({{"kind", "status"},
                                             {"requestId", inputs.agent_request_id},
                                             {"retryAttempt", attempt},
                                             {"retryLimit", kReconnectAttempts},
                                             {"stage", "reconnecting"},
                                             {"status", "running"}}));
      // With a first_delay of 1 s the pauses are 1, 2, 4, 8 and 16 s.
      Millis remaining = inputs.first_delay * (1u << (attempt - 1));
      while (remaining > Millis::zero() && !cancelled()) {
        // wallet_pause doesn't check this request's cancelled state, so the wait is cut into
        // pieces and the state is read between them.
        const Millis piece = std::min(remaining, kLongestReconnectSleep);
        wallet_pause(app, state, piece, inputs.stop);
        remaining -= piece;
      }
    }
    ReceiptOutcome receipt = check_wallet_task_receipt(app, lookup_clients->route(direct), *path, inputs.token, request_id);
    if (receipt.kind == Receipt::found) return Reconnected{std::move(receipt.submission), direct && clients.direct};
    if (receipt.kind == Receipt::error) return std::unexpected(std::move(receipt.error));
    // Stands before the POST so that a cancelled request is not submitted again.
    if (cancelled()) return std::unexpected(std::string(kRequestCancelledText));
    if (receipt.kind == Receipt::not_received) {
      auto answer = send_wallet_request(app, clients.route(direct), "POST", kTaskEndpointPath, inputs.token, inputs.body);
      // A 202 without a usable receipt falls through: the task was probably taken, and the next
      // look-up can fetch its id.
      if (answer && answer->status == 202) {
        auto body = core::parse_json(answer->body);
        if (auto receipt_read = read_wallet_task_receipt(body ? *body : core::Json(nullptr))) {
          return Reconnected{std::move(*receipt_read), direct && clients.direct};
        }
      } else if (answer && !passing_fault(answer->status)) {
        // A definite refusal, such as a 400, ends the attempts, as the same body would be refused
        // again.
        auto body = core::parse_json(answer->body);
        return std::unexpected(task_http_failure_text(answer->status, body ? &*body : nullptr, "请求未获受理"));
      }
    }
    // Switches routes after each attempt. Starting on the proxy, the five look-ups ask for proxy,
    // direct, proxy, direct, proxy, and the final one asks for direct.
    if (clients.direct) direct = !direct;
  }
  // The last attempt may have posted the task and lost the answer, so one more look-up is needed
  // before giving up.
  ReceiptOutcome final_receipt =
      check_wallet_task_receipt(app, lookup_clients->route(direct), *path, inputs.token, request_id);
  if (final_receipt.kind == Receipt::found) return Reconnected{std::move(final_receipt.submission), direct && clients.direct};
  if (final_receipt.kind == Receipt::error) return std::unexpected(std::move(final_receipt.error));
  if (cancelled()) return std::unexpected(std::string(kRequestCancelledText));
  if (final_receipt.kind == Receipt::not_received) {
    return std::unexpected("已尝试重新连接 5 次，后台仍未收到本次请求。网络恢复后可继续。");
  }
  return std::unexpected("已尝试重新连接 5 次，暂时无法确认后台是否收到本次请求。");
}

}  // namespace velmora::agent
