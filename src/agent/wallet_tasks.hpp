#pragma once
// The cloud wallet task engine: the POST with its direct-route retry, the
// submission of an agent chat with its journal, reconnection by request id,
// polling to the end, and cancellation on the cloud. Everything here blocks
// its caller (a task or blocking worker); every pause goes through
// `wallet_pause`, so a test's clock decides when it is over and the request's
// stop or the app's exit ends it at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "agent/wallet_task_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/async_client.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

using Millis = std::chrono::milliseconds;

inline constexpr std::chrono::seconds kWalletRequestLimit{90};
inline constexpr std::chrono::seconds kReceiptLookupLimit{8};
inline constexpr std::chrono::seconds kCloudCancelLimit{15};
inline constexpr Millis kFirstReconnectDelay{500};
inline constexpr std::uint32_t kReconnectAttempts = 5;
inline constexpr Millis kLongestReconnectSleep{100};
inline constexpr std::chrono::seconds kPollBudget{720};
inline constexpr std::chrono::seconds kPollPause{2};
inline constexpr std::chrono::seconds kLongestPollBackoff{30};
inline constexpr std::size_t kLongestRecoveryRequestId = 128;
inline constexpr std::string_view kJournalFileName = "agent_wallet_tasks.json";
inline constexpr std::string_view kRequestCancelledText = "Agent 请求已取消";
inline constexpr std::string_view kJournalPoisonedText = "Agent wallet task lock poisoned";

// The two routes of one request: through the effective proxy, and, only when
// a proxy is in force, directly. A dedicated pair belongs to one canvas-text task.
struct WalletClients {
  net::SharedAsyncClient proxy;
  net::SharedAsyncClient direct;
  bool dedicated = false;
  const net::SharedAsyncClient& route(bool use_direct) const { return use_direct && direct ? direct : proxy; }
};

core::Result<WalletClients> build_wallet_clients(const shell::AppHandle& app, Millis limit, bool follow_redirects);

// An HTTP answer: its head arrived. `body_failure` is the transfer failure
// that cut the body short after the head, when one did.
struct WalletAnswer {
  long status = 0;
  std::string body;
  bool direct = false;  // the answer came over the direct route
  std::optional<net::HttpError> body_failure;
};

// The answer within a request's result: the response, or a failure after its
// head arrived; none for a failure before any head (nothing was answered).
std::optional<WalletAnswer> wallet_answer_of(net::HttpResult result, bool direct);

// The whole body read as one JSON value. A body cut short or not JSON is
// reported through classify_cloud_failure with the status and `operation`,
// and gives the read failure's own text.
core::Result<core::Json> read_wallet_answer_json(const shell::AppHandle& app, const WalletAnswer& answer,
                                                 std::string_view operation);

// One request on one client: the cloud base joined with `path`, the bearer token, a JSON body.
net::HttpResult send_wallet_request(const shell::AppHandle& app, const net::SharedAsyncClient& client,
                                    std::string_view method, std::string_view path, std::string_view token,
                                    const core::Json* body);

// POST of a task body, proxy route first, one direct retry after a connection failure.
std::expected<WalletAnswer, std::string> post_wallet_task(const shell::AppHandle& app, const WalletClients& clients,
                                                          std::string_view token, const core::Json& body);

struct WalletTaskPollError {
  std::string message;
  std::optional<std::string> retry_request_id;
  bool task_settled = false;
};
using WalletTaskOutcome = std::expected<core::Json, WalletTaskPollError>;

struct PollInputs {
  std::string task_id;
  std::string submitted_status;
  std::string request_id;
  std::string submission_token;
  bool start_direct = false;
  bool recovery_allowed = false;
  const platform::StopSignal* stop = nullptr;  // the chat's own stop signal
};

WalletTaskOutcome poll_wallet_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                   const WalletClients& clients, const PollInputs& inputs);
std::string wallet_recovery_request_id(std::string_view request_id, std::uint32_t attempt);

struct ReconnectInputs {
  const core::Json* body = nullptr;
  std::string token;
  bool start_direct = false;
  Millis first_delay = kFirstReconnectDelay;
  std::string agent_request_id;
  const platform::StopSignal* stop = nullptr;
};
struct Reconnected {
  WalletTaskSubmission submission;
  bool direct = false;
};
std::expected<Reconnected, std::string> reconnect_wallet_chat_task(const shell::AppHandle& app,
                                                                   AgentRuntimeState& state,
                                                                   const WalletClients& clients,
                                                                   const ReconnectInputs& inputs);
// Kept only when both members still hold a character after trimming.
std::optional<WalletTaskSubmission> read_wallet_task_receipt(const core::Json& value);

struct ChatTaskInputs {
  std::optional<std::string> model;
  std::optional<core::Json> toolChoice;
  std::vector<core::Json> messages;
  std::vector<core::Json> tools;
  std::optional<std::string> usageContext;
  std::string request_id;
  std::string token;  // current when the chat began
  const platform::StopSignal* stop = nullptr;
};
core::Json agent_chat_payload(const ChatTaskInputs& inputs);
WalletTaskOutcome submit_wallet_chat_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                          const WalletClients& clients, const ChatTaskInputs& inputs);

bool is_canvas_text_agent_task(bool dedicated, const core::Json& body);
bool is_legacy_tool_choice_rejection(std::string_view type, const core::Json& payload, long status,
                                     const core::Json& answer);
std::optional<core::Json> payload_without_tool_choice(const core::Json& payload);

// The journal file: {"<request id>":"<task id>",...}, compact, written atomically.
core::Result<void> write_agent_task_journal(const shell::AppHandle& app, const std::map<std::string, std::string>& map);
// Leaves the map empty for a missing, unreadable or malformed file.
std::map<std::string, std::string> read_agent_task_journal(const shell::AppHandle& app);
// The command: drops the entry of `request_id` from memory and the file.
core::Result<void> acknowledge_wallet_task(const shell::AppHandle& app, AgentRuntimeState& state,
                                           std::string_view request_id);

// Asks the cloud to cancel `task_id` with the current token, on a detached
// task; reports nothing.
void cancel_wallet_task_on_server(const shell::AppHandle& app, std::string_view task_id);

// Pauses on the application's clock, or through the state's hook; `stop`
// (when given) and the app's exit end the pause at once. True when one of
// them is raised.
bool wallet_pause(const shell::AppHandle& app, const AgentRuntimeState& state, Millis duration,
                  const platform::StopSignal* stop = nullptr);

// A body that arrived but is not JSON, as the cloud diagnostics take it.
net::HttpError decode_failure(std::string message);

// "提交后台任务 HTTP <status>：<message>": the answer's string `message`, else `fallback`.
std::string task_http_failure_text(long status, const core::Json* answer, std::string_view fallback);

}  // namespace velmora::agent
