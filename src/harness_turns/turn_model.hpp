#pragma once
// The model side of a turn: every model call of a round, sub-agent or team
// member, and the cancellation of a running one. The turn command binds it to
// the agent runtime; the calls block, so a turn runs each on a thread of its
// own while it watches its worker and its stop signal.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "agent/chat_records.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

struct TurnModel {
  // Sets `started` just before the request leaves for the model.
  std::function<core::Result<agent::AgentChatResult>(agent::AgentOpenAiChatRequest request,
                                                     std::atomic<bool>& started)>
      call;
  std::function<void(const std::string& request_id)> cancel;
};

// One model call on its own thread; the thread is joined before the object
// goes away, so no call outlives its turn.
class ModelCallThread {
 public:
  ModelCallThread(const TurnModel& model, agent::AgentOpenAiChatRequest request);
  ~ModelCallThread();
  ModelCallThread(const ModelCallThread&) = delete;
  ModelCallThread& operator=(const ModelCallThread&) = delete;

  // Readable once the call has ended.
  int done_fd() const;
  bool done() const;
  bool started() const;
  // True when the call had not begun; it then never runs, so there is no
  // agent request to cancel and no reply to wait for.
  bool drop();
  // Waits for the end of the call and hands over its outcome.
  core::Result<agent::AgentChatResult> take();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::harness_turns
