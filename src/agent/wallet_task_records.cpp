/*
 * Translates between the cloud's JSON and the task structs, and builds the paths and the body of
 * task requests. The JsonRecord specializations tie JSON keys to struct members, and the two
 * readers decode through them. They have to stand before the readers, because a template must be
 * specialized before its first use.
 */
#include "agent/wallet_task_records.hpp"

#include "cloud/request.hpp"
#include "core/json/record.hpp"

template <>
struct velmora::core::JsonRecord<velmora::agent::WalletTaskSubmission> {
  using R = velmora::agent::WalletTaskSubmission;
  static constexpr std::string_view name = "WalletTaskSubmission";
  static constexpr auto fields = std::tuple{core::field("taskId", &R::taskId), core::field("status", &R::status)};
};

template <>
struct velmora::core::JsonRecord<velmora::agent::WalletTaskError> {
  using R = velmora::agent::WalletTaskError;
  static constexpr std::string_view name = "WalletTaskError";
  static constexpr auto fields = std::tuple{core::field("code", &R::code), core::field("message", &R::message)};
};

template <>
struct velmora::core::JsonRecord<velmora::agent::WalletTaskStatus> {
  using R = velmora::agent::WalletTaskStatus;
  static constexpr std::string_view name = "WalletTaskStatus";
  static constexpr auto fields = std::tuple{
      core::field("taskId", &R::taskId), core::field("requestId", &R::requestId), core::field("status", &R::status),
      core::field("stage", &R::stage),   core::field("progress", &R::progress),   core::field("result", &R::result),
      core::field("error", &R::error)};
};

namespace velmora::agent {

core::Result<WalletTaskSubmission> read_wallet_task_submission(const core::Json& value) {
  return core::decode_json<WalletTaskSubmission>(value);
}

core::Result<WalletTaskStatus> read_wallet_task_status(const core::Json& value) {
  return core::decode_json<WalletTaskStatus>(value);
}

// An id that can't be made into a path segment gives an error, so no request is sent to a
// malformed address.
core::Result<std::string> wallet_task_path(std::string_view task_id) {
  auto segment = cloud::cloud_path_segment(task_id);
  VELMORA_TRY(segment);
  return std::string(kTaskEndpointPath) + "/" + *segment;
}

// The type is fixed to agent_chat, matching the type that check_wallet_task_receipt demands of the
// answer.
core::Result<std::string> wallet_task_lookup_path(std::string_view request_id) {
  auto segment = cloud::cloud_path_segment(request_id);
  VELMORA_TRY(segment);
  return std::string(kTaskEndpointPath) + "/by-request/agent_chat/" + *segment;
}

// Sets all three keys each time, which judge_submission relies on when it indexes the body
// unchecked. The payload is taken by value, so a caller can keep its own for a later submission.
core::Json wallet_task_body(std::string_view type, std::string_view request_id, core::Json payload) {
  core::Json body = core::Json::object();
  body["payload"] = std::move(payload);
  body["requestId"] = request_id;
  body["type"] = type;
  return body;
}

}  // namespace velmora::agent
