/*
 * Sends two kinds of one-shot cloud request and turns the answers into plain values or failure
 * texts. Both begin with the signed-in token and a pair of clients, one for the proxy route and
 * one direct. The model list is a single GET with at most one direct retry, while the inspiration
 * analysis submits a wallet task and blocks in poll_wallet_task until that returns. Each hands the
 * HTTP status to the unauthorized handler before it reads the body.
 */
#include "agent/cloud_queries.hpp"

#include <cstdio>

#include "agent/http_status.hpp"
#include "agent/wallet_tasks.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "core/clock.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "net/network_error.hpp"

namespace velmora::agent {

std::vector<std::string> chat_model_ids(const core::Json& answer) {
  std::vector<std::string> ids;
  const core::Json* models = answer.is_object() ? core::json_find(answer, "models") : nullptr;
  if (models == nullptr || !models->is_array()) return ids;
  for (const core::Json& model : *models) {
    // Entries that are not strings are skipped, so ["a", 3, "b"] gives a and b rather than a
    // failure.
    if (model.is_string()) ids.push_back(model.get<std::string>());
  }
  return ids;
}

core::Result<std::vector<std::string>> list_cloud_chat_models(const shell::AppHandle& app) {
  auto token = cloud::signed_in_access_token(app);
  VELMORA_TRY(token);
  auto clients = build_wallet_clients(app, kWalletRequestLimit, true);
  VELMORA_TRY(clients);
  auto answer = send_wallet_request(app, clients->proxy, "GET", kChatModelsPath, *token, nullptr);
  if (!answer) {
    const std::string first = net::classify_network_error(answer.error());
    // The direct route is tried only when the first failure happened at a connect step and a
    // direct client exists. Otherwise the first failure is final. Its text is kept in `first`
    // because `answer` is overwritten by the retry, and the last message names both.
    if (answer.error().connect_step == net::ConnectStep::none || !clients->direct) {
      return core::fail("钱包模型列表请求失败：" + first);
    }
    answer = send_wallet_request(app, clients->direct, "GET", kChatModelsPath, *token, nullptr);
    if (!answer) {
      return core::fail("钱包模型列表请求失败：自动代理线路 " + first + "；直连重试 " +
                        net::classify_network_error(answer.error()));
    }
  }
  cloud::handle_cloud_unauthorized(app, *token, answer->status, "chat_models");
  // The body is parsed before the status is judged, so an error status with a body that is not
  // JSON is reported as a read failure, not by its HTTP code.
  auto body = core::parse_json(answer->body);
  if (!body) {
    cloud::classify_cloud_failure(app, answer->status, "chat_models", decode_failure(body.error()));
    return core::fail("读取钱包模型列表失败：" + body.error());
  }
  if (answer->status < 200 || answer->status > 299) return core::fail("钱包模型列表 HTTP " + http_status_text(answer->status));
  return chat_model_ids(*body);
}

std::string inspiration_request_id(const shell::AppHandle& app) {
  return "inspiration-" + core::format_hex_u64(core::stored_unix_nanos(app.clock()));
}

core::Result<core::Json> analyze_inspiration(const shell::AppHandle& app, AgentRuntimeState& state,
                                             const AgentInspirationAnalysisRequest& request) {
  const std::string request_id = inspiration_request_id(app);
  auto token = cloud::signed_in_access_token(app);
  VELMORA_TRY(token);
  auto clients = build_wallet_clients(app, kWalletRequestLimit, true);
  VELMORA_TRY(clients);
  core::Json payload = core::Json::object();
  // The member is sent even without a profile, as an explicit null.
  payload["existingProfile"] = request.existingProfile.value_or(core::Json(nullptr));
  payload["imageSource"] = request.imageSource;
  payload["itemId"] = request.itemId;
  payload["userNotes"] = request.userNotes;
  payload["userTags"] = request.userTags;
  const core::Json body = wallet_task_body("inspiration_analysis", request_id, std::move(payload));
  auto answer = post_wallet_task(app, *clients, *token, body);
  VELMORA_TRY(answer);
  cloud::handle_cloud_unauthorized(app, *token, answer->status, "task_submit");
  auto parsed = read_wallet_answer_json(app, *answer, "task_submit");
  if (!parsed) return core::fail("读取后台任务提交响应失败：" + parsed.error());
  if (answer->status == 413) {
    std::fprintf(stderr, "Wallet task submission rejected with HTTP 413 (taskType=inspiration_analysis)\n");
    return core::fail("发送内容过大，请减少附件数量或稍后重试。");
  }
  // A submission counts as accepted only with 202; another 2xx status is treated as a failure too.
  if (answer->status != 202) return core::fail(task_http_failure_text(answer->status, &*parsed, "服务暂不可用"));
  auto submission = read_wallet_task_submission(*parsed);
  if (!submission) return core::fail("后台任务提交响应格式无效：" + submission.error());
  // Polling starts on the route that carried the submission, since answer->direct is passed on.
  // The same token goes along, and recovery is switched off for this task.
  auto result = poll_wallet_task(app, state, *clients,
                                 {.task_id = submission->taskId,
                                  .submitted_status = submission->status,
                                  .request_id = request_id,
                                  .submission_token = *token,
                                  .start_direct = answer->direct,
                                  .recovery_allowed = false});
  if (!result) return core::fail(std::move(result.error().message));
  // A result of the form {"profile": X} is unwrapped to X; another shape is returned whole.
  if (const core::Json* profile = result->is_object() ? core::json_find(*result, "profile") : nullptr) return *profile;
  return std::move(*result);
}

}  // namespace velmora::agent
