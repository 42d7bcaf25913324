// Following a wallet task to its end: a status request every 2 seconds,
// growing back-off on passing faults, a 720-second budget, cancellation, and
// the recovery of a lost upstream answer under a derived request id.
#include <algorithm>

#include "agent/cancellation.hpp"
#include "agent/http_status.hpp"
#include "agent/stream_events.hpp"
#include "agent/wallet_account.hpp"
#include "agent/wallet_tasks.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/sha.hpp"
#include "core/bytes.hpp"
#include "core/clock.hpp"
#include "net/network_error.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kUpstreamUnknownCode = "UPSTREAM_RESULT_UNKNOWN";

// Doubles with each consecutive failure: 2 s after the first, 8 s after the third, unless
// kLongestPollBackoff is shorter. Capping the exponent at 5 keeps the shift valid however long the
// faults go on.
Millis poll_backoff(std::uint32_t failures) {
  const auto seconds = std::chrono::seconds(std::uint64_t{1} << std::min<std::uint32_t>(failures, 5));
  return std::min<Millis>(seconds, kLongestPollBackoff);
}

// What one poll_wallet_task call carries from cycle to cycle. `failures` counts consecutive faults
// and returns to 0 on a readable status, while `polls` only grows. `direct` stays set once a
// direct retry has been answered.
struct PollState {
  PollState(std::chrono::steady_clock::time_point start, bool start_direct) : started(start), direct(start_direct) {}
  std::chrono::steady_clock::time_point started;
  std::uint32_t failures = 0;
  std::uint32_t polls = 0;
  bool direct = false;
  std::optional<std::string> pending_recovery;
};

// `settled` is true where following this task is over for good, and false where it may still be
// running and a later request can take it over. `retry` is the request id for a recovery, if one
// is due.
WalletTaskPollError poll_error(std::string message, bool settled, std::optional<std::string> retry = std::nullopt) {
  return WalletTaskPollError{std::move(message), std::move(retry), settled};
}

void emit_retry(const shell::AppHandle& app, const PollInputs& inputs, const PollState& poll,
                std::optional<std::string> detail) {
  core::Json payload = {{"kind", "status"},         {"pollCount", poll.polls},   {"progress", 0},
                        {"requestId", inputs.request_id}, {"retryAttempt", poll.failures}, {"stage", "reconnecting"},
                        {"status", "running"},      {"taskId", inputs.task_id}};
  if (detail) payload["detail"] = std::move(*detail);
  emit_agent_stream(app, keys_ascending(payload));
}

bool budget_spent(const shell::AppHandle& app, const PollState& poll) {
  return app.clock().now_monotonic() - poll.started > kPollBudget;
}

// The recovery attempt a failed status stands for, when it may be taken up again.
std::optional<std::uint32_t> recovery_attempt(const WalletTaskStatus& status, const PollInputs& inputs) {
  // Only a failure of exactly this task, with the unknown-result code and a request id, qualifies.
  // The id shows how far recovery has gone: the original id leads to attempt 1, the id of attempt
  // 1 to attempt 2, and any other id to none, which ends the chain.
  if (status.taskId != inputs.task_id || status.status != "failed" || !status.error ||
      status.error->code != kUpstreamUnknownCode || !status.requestId) {
    return std::nullopt;
  }
  if (*status.requestId == inputs.request_id) return 1;
  if (*status.requestId == wallet_recovery_request_id(inputs.request_id, 1)) return 2;
  return std::nullopt;
}

}  // namespace

std::string wallet_recovery_request_id(std::string_view request_id, std::uint32_t attempt) {
  const std::string suffix = ".wallet-recovery-" + std::to_string(attempt);
  if (request_id.size() + suffix.size() <= kLongestRecoveryRequestId) return std::string(request_id) + suffix;
  // The digest covers the whole id, so two long ids that share their beginning still get different
  // recovery ids.
  const std::string digest = core::to_hex_lower(core::sha256(core::byte_span(request_id)));
  // Room left for the readable part after "~", the 64 hex digits and the suffix.
  // ".wallet-recovery-1" has 18 characters, so 83 are taken from the limit.
  const std::size_t keep = kLongestRecoveryRequestId - 1 - digest.size() - suffix.size();
  // Copying stops at the first non-ASCII byte, so a multi-byte character is never cut in half; the
  // prefix may then be shorter than `keep`.
  std::size_t ascii = 0;
  while (ascii < request_id.size() && ascii < keep && static_cast<unsigned char>(request_id[ascii]) < 0x80) ++ascii;
  return std::string(request_id.substr(0, ascii)) + "~" + digest + suffix;
}

// Each cycle checks for a stop and the budget, pauses, refreshes the token, sends one GET and
// sorts the answer. Passing faults go through fail_cycle and a growing wait back to the top;
// everything else either returns or is a status that keeps the loop going.
WalletTaskOutcome poll_wallet_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                   const WalletClients& clients, const PollInputs& inputs) {
  PollState poll(app.clock().now_monotonic(), inputs.start_direct);
  emit_agent_stream(app, keys_ascending({{"kind", "status"},
                                         {"progress", 0},
                                         {"requestId", inputs.request_id},
                                         {"stage", "queued"},
                                         {"status", inputs.submitted_status},
                                         {"taskId", inputs.task_id}}));
  auto path = wallet_task_path(inputs.task_id);
  if (!path) return std::unexpected(poll_error("后台任务编号无效：" + path.error(), true));

  // Counts first, so the event reports attempt 1 for the first fault and the poll_backoff call
  // that follows uses the new number.
  const auto fail_cycle = [&](std::optional<std::string> detail) {
    ++poll.failures;
    emit_retry(app, inputs, poll, std::move(detail));
  };

  while (true) {
    // Every wait leads back here, so a stop is noticed before another poll goes out. The DELETE
    // carries the token the task was submitted with, and its outcome does not change the answer.
    if (is_request_stopped(state, inputs.request_id)) {
      (void)send_wallet_request(app, clients.route(poll.direct), "DELETE", *path, inputs.submission_token, nullptr);
      return std::unexpected(poll_error(std::string(kRequestCancelledText), true));
    }
    if (budget_spent(app, poll)) {
      return std::unexpected(
          poll_error("后台任务查询超时，任务可能仍在服务器运行；再次请求会继续接管原任务", false));
    }
    // A true result skips this cycle's request and goes straight back to the stop and budget
    // checks, without counting a poll.
    if (wallet_pause(app, state, kPollPause, inputs.stop)) continue;
    ++poll.polls;

    // Asked for anew in each cycle, so a token renewed while the task runs is picked up.
    auto token = cloud::signed_in_access_token(app);
    if (!token) {
      return std::unexpected(poll_error("后台任务登录状态无法更新：" + token.error() + "；原任务可能仍在运行", false));
    }
    // Checked before the request, so a task is not queried with the token of a different account.
    if (!tokens_share_wallet_account(inputs.submission_token, *token)) {
      return std::unexpected(poll_error("当前账号已切换；原任务仍属于原账号，请切回后接管", false));
    }

    const bool went_direct = poll.direct && clients.direct;
    auto sent = send_wallet_request(app, clients.route(poll.direct), "GET", *path, *token, nullptr);
    std::optional<WalletAnswer> answer;
    // An error that carries an HTTP status is still an answer from the server and is judged by
    // that status below; only status 0 is treated as a network fault.
    if (sent || sent.error().response_status != 0) {
      answer = wallet_answer_of(std::move(sent), went_direct);
    } else {
      std::string failure = net::classify_network_error(sent.error());
      // The direct route is tried only if the first attempt was not already direct and failed in a
      // connection step.
      if (!went_direct && clients.direct && sent.error().connect_step != net::ConnectStep::none) {
        auto retried = send_wallet_request(app, clients.direct, "GET", *path, *token, nullptr);
        answer = wallet_answer_of(retried, true);
        if (answer) {
          poll.direct = true;
        } else {
          failure = "自动代理线路 " + failure + "；直连重试 " + net::classify_network_error(retried.error());
        }
      }
      if (!answer) {
        fail_cycle(std::nullopt);
        // Checked here as well as at the top so that the final message can name the network
        // failure instead of the general timeout.
        if (budget_spent(app, poll)) {
          return std::unexpected(poll_error("后台任务查询持续失败：" + failure + "；再次请求会继续接管原任务", false));
        }
        wallet_pause(app, state, poll_backoff(poll.failures), inputs.stop);
        continue;
      }
    }

    const long status = answer->status;
    cloud::handle_cloud_unauthorized(app, *token, status, "task_status");
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
      fail_cycle(std::nullopt);
      wallet_pause(app, state, poll_backoff(poll.failures), inputs.stop);
      continue;
    }
    // Must come before the general error branch, which would report the task as settled; after a
    // new sign-in it can still be taken over.
    if (status == 401) {
      return std::unexpected(poll_error("云端登录凭证失效（HTTP 401）；请重新登录后接管原任务，勿重复提交", false));
    }
    const bool success = status >= 200 && status <= 299;
    auto body = read_wallet_answer_json(app, *answer, "task_status");
    if (!body) {
      // An unreadable body under a success status is taken as passing and polled again; under an
      // error status it ends the following.
      if (success) {
        fail_cycle("任务状态响应暂时无法解析：" + body.error());
        wallet_pause(app, state, poll_backoff(poll.failures), inputs.stop);
        continue;
      }
      return std::unexpected(
          poll_error("查询后台任务 HTTP " + http_status_text(status) + "：响应无法解析：" + body.error(), true));
    }
    if (!success) {
      const core::Json* message = body->is_object() ? core::json_find(*body, "message") : nullptr;
      const std::string text = message != nullptr && message->is_string() ? message->get<std::string>() : "服务暂不可用";
      return std::unexpected(poll_error("查询后台任务 HTTP " + http_status_text(status) + "：" + text, true));
    }
    auto read = read_wallet_task_status(*body);
    if (!read) {
      fail_cycle("后台任务状态格式暂时无效：" + read.error());
      wallet_pause(app, state, poll_backoff(poll.failures), inputs.stop);
      continue;
    }

    // Reset only once the status has been fully read, so a run of 200 answers with unusable bodies
    // keeps lengthening the wait.
    poll.failures = 0;
    std::optional<std::string> candidate;
    if (inputs.recovery_allowed) {
      if (auto attempt = recovery_attempt(*read, inputs)) candidate = wallet_recovery_request_id(inputs.request_id, *attempt);
    }
    // While a recovery is possible, listeners see "reconnecting" and "running" in place of the
    // failure, because the task's failure is not yet the final word.
    emit_agent_stream(app, keys_ascending({{"kind", "status"},
                                           {"pollCount", poll.polls},
                                           {"progress", read->progress},
                                           {"requestId", inputs.request_id},
                                           {"stage", candidate ? std::string("reconnecting") : read->stage},
                                           {"status", candidate ? std::string("running") : read->status},
                                           {"taskId", read->taskId}}));
    // The same candidate must turn up in two readable statuses before it is acted on. For "req-1"
    // the first failed status stores "req-1.wallet-recovery-1" and polls again; the second falls
    // through to the failure branch, which returns that id for the retry.
    if (candidate && poll.pending_recovery != candidate) {
      poll.pending_recovery = candidate;
      continue;
    }
    if (read->status == "succeeded") {
      if (!read->result) return std::unexpected(poll_error("后台任务完成但没有返回结果", true));
      return std::move(*read->result);
    }
    if (read->status == "failed" || read->status == "cancelled") {
      const std::string code = read->error ? read->error->code : "TASK_FAILED";
      const std::string message = read->error ? read->error->message : "后台任务未完成";
      return std::unexpected(poll_error(code + "：" + message, true, candidate));
    }
    // Reached only by a status that is not final. It withdraws the stored candidate, so a later
    // failure has to be confirmed from the start.
    poll.pending_recovery.reset();
  }
}

}  // namespace velmora::agent
