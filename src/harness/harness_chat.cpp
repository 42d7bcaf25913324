/*
 * Runs one chat request through a freshly spawned worker, exchanging JSON lines with it while the
 * model call itself is made on this side. run_harness_chat checks and registers the request, sends
 * the start frame and waits for the worker to ask for the provider. run_chat_model_call then races
 * the model call against the stop signal, and the answer goes to the worker as a receipt before it
 * is returned. The tracker of the registration is the stop signal that the frame writes, the frame
 * reads and the model wait all watch.
 */
#include "harness/harness_chat.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <thread>

#include "core/deadline.hpp"
#include "harness/call_gate.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/harness_state.hpp"
#include "harness/line_channel.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/request_registration.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness {
namespace {

core::Json member_or_null(const core::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? core::Json() : *found;
}

// A missing member and one of another type both read as empty: a "requestId" of 7 gives "", and so
// does a "usageContext" of null, which run_harness_chat then refuses.
std::string string_member(const core::Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_answer_to(const core::Json& line, std::string_view type, const std::string& request_id) {
  if (!line.is_object()) return false;
  const auto reply = read_worker_frame<WorkerReply>(line);
  return reply && reply->type == type && reply->request_id == request_id;
}

// The worker's "done" for this request, saying the result was not cancelled.
bool is_acknowledgement(const core::Json& line, const std::string& request_id) {
  if (!line.is_object()) return false;
  const auto done = read_worker_frame<ChatDoneReply>(line);
  return done && done->type == "done" && done->request_id == request_id && !done->cancelled;
}

// The model call on a thread of its own, so the chat can watch the stop
// signal meanwhile; the thread is always joined before the chat returns.
class ModelCallThread {
 public:
  // The thread holds `model` and `request` by reference, so both must outlive this object; the
  // join in the destructor guarantees the thread is gone by then. The eventfd starts at 0 and is
  // not readable until the thread writes to it.
  ModelCallThread(const ChatModel& model, const core::Json& request) : done_fd_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, &model, &request] {
      try {
        if (gate_.begin()) outcome_ = model.call(request);
      } catch (const std::exception& error) {
        // An exception leaving a thread function would end the whole program, so it becomes a
        // failure that take() hands out.
        outcome_ = core::fail(std::string(error.what()));
      }
      // Written after outcome_ is set, and also when the gate refused or the call threw, so the
      // poll() below wakes in those cases too.
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto wrote = ::write(done_fd_, &one, sizeof one);
    });
  }
  ~ModelCallThread() {
    if (thread_.joinable()) thread_.join();
    if (done_fd_ >= 0) ::close(done_fd_);
  }
  // True when the call ended first, false when the stop signal came first.
  bool wait_unless_stopped(const LocalOperationTracker& stop) {
    // poll() has no timeout and can return early on a signal, hence the loop. The stop is looked
    // at again afterwards, so it wins when both descriptors are ready at once.
    while (true) {
      if (stop.stopped()) return false;
      pollfd fds[2] = {{stop.wake_fd(), POLLIN, 0}, {done_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (stop.stopped()) return false;
      if (ready > 0 && (fds[1].revents & POLLIN)) return true;
    }
  }
  // True when the call had not begun; it then never runs.
  bool drop() { return gate_.drop(); }
  // To be called once at most: joining a thread twice throws. The join also makes outcome_
  // readable here without a lock.
  core::Result<agent::AgentChatResult> take() {
    thread_.join();
    return std::move(outcome_);
  }

 private:
  CallGate gate_;
  int done_fd_;
  core::Result<agent::AgentChatResult> outcome_ = core::fail(std::string());
  std::thread thread_;
};

}  // namespace

core::Json write_provider_reply_json(const agent::AgentChatResult& answer) {
  return agent::serialize_agent_chat_result(answer);
}

core::Json chat_answer_for_front_end(const agent::AgentChatResult& answer) {
  core::Json reply = write_provider_reply_json(answer);
  reply.erase("usage");
  return reply;
}

core::Result<void> measure_provider_reply(const core::Json& reply) {
  // The 1 counts the line feed in advance: a reply of 4,193,791 bytes just fits, one of 4,193,792
  // does not.
  JsonSizeBudget budget{1, kProviderReplyLimit};
  return measure_json_value(reply, budget);
}

core::Result<agent::AgentChatResult> run_chat_model_call(platform::DuplexChild& worker, LineReader& reader,
                                             const LocalOperationTracker& stop, const ChatModel& model,
                                             const core::Json& request, std::chrono::milliseconds cancel_limit) {
  const std::string request_id = string_member(request, "requestId");
  // The stop takes precedence: a chat already stopped never starts the call.
  if (stop.stopped()) {
    send_harness_cancel(worker, reader, request_id, cancel_limit);
    return core::fail(std::string(kChatCancelledText));
  }
  ModelCallThread model_call(model, request);
  if (model_call.wait_unless_stopped(stop)) return model_call.take();
  // A call that had begun is left to end on its own; one that had not is
  // dropped, so the chat answers at once.
  const bool began = !model_call.drop();
  // The worker hears of the stop first, because take() may block until the model call has run to
  // its end.
  send_harness_cancel(worker, reader, request_id, cancel_limit);
  if (began) (void)model_call.take();
  return core::fail(std::string(kChatCancelledText));
}

core::Result<core::Json> run_harness_chat(HarnessState& state, agent::AgentRuntimeState& agent, const HarnessChatCall& call,
                                          const ChatModel& model) {
  if (auto valid = conversations::validate_conversation_id(call.window_label, call.conversation_id); !valid) {
    return core::fail(std::move(valid.error()));
  }
  const std::string usage = string_member(call.request, "usageContext");
  if (usage != "chat" && usage != "system_internal") return core::fail(std::string(kBadUsageContextText));
  VELMORA_TRY(model.check_request(call.request));
  if (!call.runtime_dir) return core::fail(std::string(kRuntimeMissingText));

  const std::string request_id = string_member(call.request, "requestId");
  auto registration = RequestRegistration::enter(agent, request_id, "Harness cancellation lock failed",
                                                 "当前 Harness 请求正在执行");
  VELMORA_TRY(registration);
  const LocalOperationTracker& stop = registration->tracker();

  Environment environment = state.environment();
  std::vector<std::filesystem::path> writable;
  if (!call.temporary_dir.empty()) {
    std::error_code made;
    std::filesystem::create_directories(call.temporary_dir, made);
    // Inherited values are removed before the new ones are added, so each name stands in the list
    // once.
    std::erase_if(environment, [](const auto& entry) {
      return entry.first == "TMPDIR" || entry.first == "TMP" || entry.first == "TEMP";
    });
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) environment.emplace_back(name, call.temporary_dir.string());
    writable.push_back(call.temporary_dir);
  }
  auto worker =
      spawn_harness_script(state.tree, *call.runtime_dir, kChatWorkerScript, environment, std::move(writable));
  VELMORA_TRY(worker);
  LineReader reader(**worker);

  WorkerStartFrame start;
  start.request_id = request_id;
  start.session_id = std::string(call.conversation_id);
  start.messages = member_or_null(call.request, "messages");
  start.tools = member_or_null(call.request, "tools");
  start.model = member_or_null(call.request, "model");
  // An empty outer value means the stop came; a failed inner one means the write went wrong. The
  // read below works the same way, with a full chat_first_answer limit of its own.
  auto wrote = write_json_line(**worker, worker_frame_json(start), state.limits.chat_first_answer, &stop);
  if (!wrote) return core::fail(std::string(kChatCancelledText));
  if (!*wrote) return core::fail(std::move(wrote->error()));
  auto first = read_json_line(reader, state.limits.chat_first_answer, &stop);
  if (!first) return core::fail(std::string(kChatCancelledText));
  if (!*first) return core::fail(std::move(first->error()));
  if (!is_answer_to(**first, "provider", request_id)) return core::fail(std::string("Zandel 未启动模型请求"));

  auto answer = run_chat_model_call(**worker, reader, stop, model, call.request, state.limits.cancel);
  VELMORA_TRY(answer);
  if (answer->requestId != request_id) {
    return core::fail(std::string("模型通道返回了其他请求的回执"));
  }

  // One deadline covers both the receipt and its acknowledgement: the read gets only the time the
  // write left over.
  const core::Deadline deadline(state.limits.chat_acknowledge);
  const ChatResultFrame result{.request_id = request_id, .result = write_provider_reply_json(*answer)};
  auto sent = write_json_line(**worker, worker_frame_json(result), deadline.left(), &stop);
  if (!sent) return core::fail(std::string(kChatCancelledText));
  bool acknowledged = false;
  // The model's answer already exists here, so a failed write or a missing acknowledgement is only
  // logged and the answer still returned. A stop, however, still ends the chat as cancelled.
  if (*sent) {
    auto ack = read_json_line(reader, deadline.left(), &stop);
    if (!ack) return core::fail(std::string(kChatCancelledText));
    acknowledged = *ack && is_acknowledgement(**ack, request_id);
  }
  if (!acknowledged) std::cerr << kAcknowledgeMissingLine << '\n';
  return chat_answer_for_front_end(*answer);
}

}  // namespace velmora::harness
