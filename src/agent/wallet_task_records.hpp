#pragma once
// The records of the cloud task resource: the answer to an accepted task, the
// answer to each status query and the error a status carries, read strictly
// (object by key or array by position), plus the resource's paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::agent {

inline constexpr std::string_view kTaskEndpointPath = "/v1/ai/tasks";

struct WalletTaskSubmission {
  std::string taskId;
  std::string status;
};

struct WalletTaskError {
  std::string code;
  std::string message;
};

struct WalletTaskStatus {
  std::string taskId;
  std::optional<std::string> requestId;
  std::string status;
  std::string stage;
  std::uint8_t progress = 0;
  std::optional<core::Json> result;
  std::optional<WalletTaskError> error;
};

core::Result<WalletTaskSubmission> read_wallet_task_submission(const core::Json& value);
core::Result<WalletTaskStatus> read_wallet_task_status(const core::Json& value);

// The task address "/v1/ai/tasks/<id>", the id percent-encoded as one segment
// (so an id from an answer or the journal cannot move the request elsewhere).
core::Result<std::string> wallet_task_path(std::string_view task_id);
// "/v1/ai/tasks/by-request/agent_chat/<request id>", the id as one segment.
core::Result<std::string> wallet_task_lookup_path(std::string_view request_id);

// The task body {"payload","requestId","type"} (keys ascending).
core::Json wallet_task_body(std::string_view type, std::string_view request_id, core::Json payload);

}  // namespace velmora::agent
