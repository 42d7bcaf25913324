// Submitting an agent chat as a wallet task: the journal look-up that takes
// over a task submitted before, the account and cancellation checks, the POST
// and the judging of its answer, reconnection, the journal entry, polling,
// and a fresh submission under a recovery id after a lost upstream answer.
#include <cstdio>

#include "agent/cancellation.hpp"
#include "agent/wallet_account.hpp"
#include "agent/wallet_tasks.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "agent/usage_context.hpp"
#include "net/network_error.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "platform/process_tree.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kAgentChatType = "agent_chat";
constexpr std::string_view kCanvasTextAgentUsage = "canvas_text_agent";

std::filesystem::path journal_path(const shell::AppHandle& app) {
  return shell::resolve_app_data_dir(app) / std::string(kJournalFileName);
}

// Within this file settled is true only for a request found cancelled before its POST.
WalletTaskPollError submit_error(std::string message, bool settled = false) {
  return WalletTaskPollError{std::move(message), std::nullopt, settled};
}

// Looks up the task id under the chat's own request id. A lock that can't be had counts as no
// entry, so the chat is then submitted afresh.
std::optional<std::string> journalled_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                           std::string_view request_id) {
  auto journal = state.pending_wallet_tasks->lock();
  if (!journal) return std::nullopt;
  // The journal is loaded on first use. An empty map may also mean that nothing is pending, in
  // which case the file is simply read again.
  if ((*journal)->empty()) **journal = read_agent_task_journal(app);
  const auto found = (*journal)->find(std::string(request_id));
  return found == (*journal)->end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Adds or replaces the entry and writes the whole map over the file, so the file must have been
// loaded before; submit_wallet_chat_task sees to that by calling journalled_task first. A failed
// lock or write doesn't stop the chat.
void journal_task(const shell::AppHandle& app, AgentRuntimeState& state, const std::string& request_id,
                  const std::string& task_id) {
  auto journal = state.pending_wallet_tasks->lock();
  if (!journal) return;
  (**journal)[request_id] = task_id;
  (void)write_agent_task_journal(app, **journal);
}

// What judging one submission answer leads to.
struct Judged {
  // Each factory sets just one of the three outcomes. The caller relies on this: it tests failure,
  // then reconnect, and otherwise dereferences submission.
  std::optional<WalletTaskSubmission> submission;
  bool reconnect = false;
  std::optional<std::string> failure;
  static Judged accepted(WalletTaskSubmission s) { return {std::move(s), false, std::nullopt}; }
  static Judged reconnection() { return {std::nullopt, true, std::nullopt}; }
  static Judged failed(std::string text) { return {std::nullopt, false, std::move(text)}; }
};

// Turns an answer into acceptance, reconnection or failure. The answer is changed in place: after
// a compatibility resend it holds the new status, while its route stays as it was.
Judged judge_submission(const shell::AppHandle& app, const WalletClients& clients, const std::string& token,
                        const core::Json& body, bool reconnectable, WalletAnswer& answer) {
  // Runs before the early returns below, so the 401 handling sees the status of every first
  // answer.
  cloud::handle_cloud_unauthorized(app, token, answer.status, "task_submit");
  // These statuses don't show whether the task was taken, so a reconnectable chat asks for the
  // receipt. A 429 is not among them and ends as a failure.
  if (reconnectable && (answer.status == 408 || (answer.status >= 500 && answer.status <= 599))) {
    return Judged::reconnection();
  }
  auto parsed = read_wallet_answer_json(app, answer, "task_submit");
  if (!parsed) {
    // A 202 says the task was accepted and only its id was lost with the body, so the id can be
    // looked up.
    if (reconnectable && answer.status == 202) return Judged::reconnection();
    return Judged::failed("读取后台任务提交响应失败：" + parsed.error());
  }
  // Indexing a const object requires the key to exist; wallet_task_body puts payload and type into
  // every body.
  const core::Json& payload = body["payload"];
  // A server that refuses toolChoice gets the same task once more without it, except when the
  // canvas text agent runs on its dedicated pair.
  if (!is_canvas_text_agent_task(clients.dedicated, body) &&
      is_legacy_tool_choice_rejection(body["type"].get<std::string>(), payload, answer.status, *parsed)) {
    core::Json legacy = body;
    // The dereference holds because the rejection test already required an object payload with
    // toolChoice, exactly when the copy is made.
    legacy["payload"] = *payload_without_tool_choice(payload);
    // Keeps the request id and the route of the first answer; only the payload differs.
    auto retried = send_wallet_request(app, clients.route(answer.direct), "POST", kTaskEndpointPath, token, &legacy);
    if (!retried) return Judged::failed("旧版服务端兼容重试失败：" + net::classify_network_error(retried.error()));
    auto retried_json = core::parse_json(retried->body);
    if (!retried_json) return Judged::failed("读取旧版服务端兼容重试响应失败：" + retried_json.error());
    // From here on the checks judge the second answer, for instance a 202 that follows the
    // rejected 400.
    answer.status = retried->status;
    parsed = std::move(retried_json);
  }
  if (answer.status == 202) {
    // Unlike the receipt reader, this accepts a blank id or status as long as the fields decode.
    auto submission = read_wallet_task_submission(*parsed);
    if (submission) return Judged::accepted(std::move(*submission));
    if (reconnectable) return Judged::reconnection();
    return Judged::failed("后台任务提交响应格式无效：" + submission.error());
  }
  if (answer.status == 413) {
    std::fprintf(stderr, "Wallet task submission rejected with HTTP 413 (taskType=%s)\n",
                 body["type"].get<std::string>().c_str());
    return Judged::failed("发送内容过大，请减少附件数量或稍后重试。");
  }
  return Judged::failed(task_http_failure_text(answer.status, &*parsed, "服务暂不可用"));
}

}  // namespace

// Optional fields are left out instead of being sent as null, so the presence of toolChoice in the
// payload means that the caller set one.
core::Json agent_chat_payload(const ChatTaskInputs& inputs) {
  core::Json payload = core::Json::object();
  payload["messages"] = core::Json(inputs.messages);
  if (inputs.model) payload["model"] = *inputs.model;
  if (inputs.toolChoice) payload["toolChoice"] = *inputs.toolChoice;
  payload["tools"] = core::Json(inputs.tools);
  if (inputs.usageContext) payload["usageContext"] = *inputs.usageContext;
  return payload;
}

// Needs both the dedicated flag and the matching type and usageContext; the same body sent over
// the ordinary clients gives false.
bool is_canvas_text_agent_task(bool dedicated, const core::Json& body) {
  if (!dedicated || !body.is_object()) return false;
  const core::Json* type = core::json_find(body, "type");
  const core::Json* payload = core::json_find(body, "payload");
  const core::Json* usage = payload != nullptr && payload->is_object() ? core::json_find(*payload, "usageContext") : nullptr;
  return type != nullptr && *type == kAgentChatType && usage != nullptr && *usage == kCanvasTextAgentUsage;
}

// Matches one exact refusal: status 400, error "invalid_request" and this very message. Any change
// of the message text on the server turns the resend off.
bool is_legacy_tool_choice_rejection(std::string_view type, const core::Json& payload, long status,
                                     const core::Json& answer) {
  if (type != kAgentChatType || !payload.is_object() || core::json_find(payload, "toolChoice") == nullptr ||
      status != 400 || !answer.is_object()) {
    return false;
  }
  const core::Json* error = core::json_find(answer, "error");
  const core::Json* message = core::json_find(answer, "message");
  return error != nullptr && *error == "invalid_request" && message != nullptr && *message == "异步任务请求格式无效";
}

// Works on a copy, so the original payload keeps its toolChoice. Gives nullopt when there is
// nothing to remove.
std::optional<core::Json> payload_without_tool_choice(const core::Json& payload) {
  if (!payload.is_object() || core::json_find(payload, "toolChoice") == nullptr) return std::nullopt;
  core::Json copy = payload;
  copy.erase("toolChoice");
  return copy;
}

// A file that is missing, unreadable or not a JSON object gives an empty map, so a damaged journal
// doesn't block new chats.
std::map<std::string, std::string> read_agent_task_journal(const shell::AppHandle& app) {
  std::map<std::string, std::string> map;
  auto text = storage::read_utf8_file(journal_path(app), app.process_tree().kept());
  if (!text) return map;
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return map;
  for (const auto& item : parsed->items()) {
    // One value that isn't a string discards the entire journal, including the entries read before
    // it.
    if (!item.value().is_string()) return {};
    map[item.key()] = item.value().get<std::string>();
  }
  return map;
}

// Stores the complete map as one flat object from request id to task id; entries absent from the
// map vanish from the file.
core::Result<void> write_agent_task_journal(const shell::AppHandle& app, const std::map<std::string, std::string>& map) {
  core::Json object = core::Json::object();
  for (const auto& [request_id, task_id] : map) object[request_id] = task_id;
  auto written = storage::write_json_atomically(journal_path(app), object, app.process_tree().kept(), app.clock());
  if (!written) return core::fail("无法保存 Agent 任务记录：" + written.error());
  return {};
}

// Drops the entry so that a later submission under this request id no longer takes over the old
// task. Unlike journal_task, it reports lock and write failures.
core::Result<void> acknowledge_wallet_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                           std::string_view request_id) {
  auto journal = state.pending_wallet_tasks->lock();
  if (!journal) return core::fail(std::string(kJournalPoisonedText));
  // An unknown id is a success and leaves the file untouched, so acknowledging twice does no harm.
  if ((*journal)->erase(std::string(request_id)) == 0) return {};
  return write_agent_task_journal(app, **journal);
}

// Each pass obtains a task, either from the journal or by submitting, records it and polls it.
// Another pass follows only when polling hands back a recovery id.
WalletTaskOutcome submit_wallet_chat_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                          const WalletClients& clients, const ChatTaskInputs& inputs) {
  const std::optional<std::string> journalled = journalled_task(app, state, inputs.request_id);
  const core::Json payload = agent_chat_payload(inputs);
  // Two ids run side by side: current_id is what the cloud sees and may change, while
  // inputs.request_id stays the key for the journal, the stop check and polling.
  std::string current_id = inputs.request_id;
  bool first_pass = true;
  while (true) {
    WalletTaskSubmission submission;
    bool direct = false;
    if (journalled && first_pass) {
      // The journal keeps no status, so the task is taken as running and polling finds out the
      // real state.
      submission = {*journalled, "running"};
    } else {
      WalletClients dedicated;
      // The canvas text agent posts over a pair of its own that doesn't follow redirects; other
      // chats use the caller's clients.
      if (inputs.usageContext == kCanvasTextAgentUsage) {
        auto built = build_wallet_clients(app, kWalletRequestLimit, false);
        if (!built) return std::unexpected(submit_error(built.error()));
        dedicated = std::move(*built);
        dedicated.dedicated = true;
      }
      const WalletClients& route = dedicated.proxy ? dedicated : clients;
      // Read afresh for each submission, since polling may have lasted long. The token may have
      // been renewed, but it must still belong to the account the chat started with.
      auto token = cloud::signed_in_access_token(app);
      if (!token) return std::unexpected(submit_error(token.error()));
      if (!tokens_share_wallet_account(inputs.token, *token)) {
        return std::unexpected(submit_error("钱包账户已切换，请切回原账号继续。"));
      }
      // The last check before the POST, as a task sent after this point would have to be cancelled
      // on the cloud as well.
      if (is_request_stopped(state, inputs.request_id)) {
        return std::unexpected(submit_error(std::string(kRequestCancelledText), true));
      }
      const core::Json body = wallet_task_body(kAgentChatType, current_id, payload);
      // Only ordinary chat looks for a lost answer by request id; for other usages a lost answer
      // is a failure.
      const bool reconnectable = inputs.usageContext == kChatUsage;
      Judged judged;
      bool start_direct = false;
      auto answer = post_wallet_task(app, route, *token, body);
      if (!answer) {
        if (!reconnectable) return std::unexpected(submit_error(answer.error()));
        judged.reconnect = true;
      } else {
        start_direct = answer->direct;
        judged = judge_submission(app, route, *token, body, reconnectable, *answer);
        direct = answer->direct;
      }
      if (judged.failure) return std::unexpected(submit_error(std::move(*judged.failure)));
      if (judged.reconnect) {
        // start_direct repeats the route that answered the POST, or the proxy when none did.
        // first_delay keeps its default.
        auto reconnected = reconnect_wallet_chat_task(
            app, state, route,
            {.body = &body,
             .token = *token,
             .start_direct = start_direct,
             .agent_request_id = inputs.request_id,
             .stop = inputs.stop});
        if (!reconnected) return std::unexpected(submit_error(std::move(reconnected.error())));
        submission = std::move(reconnected->submission);
        direct = reconnected->direct;
      } else {
        submission = std::move(*judged.submission);
      }
    }
    // Recorded before polling, so that a chat broken off during the wait can pick the task up
    // again by its request id.
    journal_task(app, state, inputs.request_id, submission.taskId);
    // Polling gets the caller's clients even if a dedicated pair sent the task, and starts on the
    // route that last worked.
    auto outcome = poll_wallet_task(app, state, clients,
                                    {.task_id = submission.taskId,
                                     .submitted_status = submission.status,
                                     .request_id = inputs.request_id,
                                     .submission_token = inputs.token,
                                     .start_direct = direct,
                                     .recovery_allowed = true,
                                     .stop = inputs.stop});
    if (!outcome && outcome.error().retry_request_id) {
      // If chat r1 gets recovery id r2, the next POST carries r2, and the new task id replaces the
      // old one in the journal under r1. Clearing first_pass keeps the journalled task from being
      // taken again.
      current_id = *outcome.error().retry_request_id;
      first_pass = false;
      continue;
    }
    return outcome;
  }
}

}  // namespace velmora::agent
