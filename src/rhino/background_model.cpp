/*
 * Sends one modelling call to a chosen plug-in instance as a JSON-RPC 2.0 request and reduces the
 * answer to either its result or one failure text. The plain variant blocks for as long as the
 * relay takes; the timed one runs the plain variant on a detached thread and waits on a future for
 * at most the given limit.
 */
#include "rhino/background_model.hpp"

#include <future>
#include <thread>

#include "rhino/beta_connections.hpp"

namespace velmora::rhino {

namespace {

// Counts code points by the length each lead byte announces, so a cut never splits a character:
// two characters of "a后b" are 1 + 3 = 4 bytes. The final min covers a last character whose bytes
// are cut short. It expects UTF-8 that starts on a character boundary.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto lead = static_cast<unsigned char>(text[at]);
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace

// An error with a text message wins over a result in the same answer. An error object without one
// falls through to the result, and then to the missing text.
core::Result<core::Json> json_rpc_result(const core::Json& answer, std::string_view missing) {
  if (answer.is_object()) {
    if (const auto* error = core::json_find(answer, "error"); error && error->is_object()) {
      if (const auto* message = core::json_find(*error, "message"); message && message->is_string()) {
        return core::fail(first_chars(message->get<std::string>(), kMaxKernelMessageChars));
      }
    }
    if (const auto* result = core::json_find(answer, "result")) return *result;
  }
  return core::fail(std::string(missing));
}

core::Result<core::Json> send_background_model_request(const std::filesystem::path& beta_folder,
                                                       std::string_view instance_id,
                                                       const BackgroundModelRequest& request) {
  const core::Json body{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "velmora/backgroundModel"},
                        {"params",
                         {{"conversationId", request.conversation_id},
                          {"workspaceId", request.workspace_id},
                          {"rhinoMajor", request.major},
                          {"tool", request.tool},
                          {"arguments", request.arguments}}}};
  auto answer = send_rhino_beta_request(beta_folder, instance_id, "/mcp", body);
  VELMORA_TRY(answer);
  // Transport and HTTP failures have already returned above, so only an answer with a 2xx status
  // is read as JSON-RPC here.
  return json_rpc_result(*answer, kNoBackgroundResultText);
}

core::Result<core::Json> send_background_model_request_within(const std::filesystem::path& beta_folder,
                                                              std::string_view instance_id,
                                                              const BackgroundModelRequest& request,
                                                              std::chrono::milliseconds limit) {
  // The request runs on a thread of its own holding copies of everything it
  // uses; past the limit its answer is dropped (the relay's own 125 s bound
  // ends it).
  auto promise = std::make_shared<std::promise<core::Result<core::Json>>>();
  // A future taken from a promise does not wait in its destructor, as one from std::async would,
  // so returning on a timeout is immediate.
  auto answer = promise->get_future();
  // The request struct holds only views and a reference, which could dangle once the caller has
  // returned on a timeout; the thread therefore rebuilds it from its own captures.
  std::thread([promise, beta = beta_folder, instance = std::string(instance_id),
               conversation = std::string(request.conversation_id), workspace = std::string(request.workspace_id),
               major = request.major, tool = std::string(request.tool), arguments = request.arguments] {
    promise->set_value(send_background_model_request(beta, instance, {conversation, workspace, major, tool, arguments}));
  }).detach();
  // Giving up does not cancel the call: the instance may still carry it out after this failure has
  // been reported.
  if (answer.wait_for(limit) != std::future_status::ready) return core::fail(std::string("后台归档预览超时"));
  return answer.get();
}

}  // namespace velmora::rhino
