#pragma once
// The registry of Zandel turns: the turns running now, every request id
// admitted since start-up, and the (conversation, request) pairs cancelled
// before they could start. One lock guards it all and is held only for short
// table work, never across a wait. A holder that leaves the lock by an
// exception may have left the tables half changed: the registry is then
// poisoned, and every later operation refuses with its own text rather than
// trust them.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "harness/operation_tracker.hpp"
#include "harness_turns/turn_limits.hpp"

namespace velmora::harness_turns {

struct SteeringMessage {
  std::string id;
  core::Json content;
  std::uint64_t size = 0;
};

// What a relayed call's front-end result has to carry with its images.
enum class PendingKind { none, viewport_image, render_image, model_build, screenshot };
struct PendingCall {
  PendingKind kind = PendingKind::none;
  std::optional<std::string> model_id;
  std::uint64_t next_revision = 0;
  std::string app_id;
  std::string window_id;
};

// A front-end tool result on its way to the waiting turn.
struct ToolResult {
  std::uint32_t round = 0;
  std::string call_id;
  core::Json output;
  bool is_error = false;
  std::vector<std::string> observation_images;
};

// The unbounded channel from the tool-result command into a running turn;
// its descriptor becomes readable while results wait.
class TurnInbox {
 public:
  TurnInbox();
  ~TurnInbox();
  TurnInbox(const TurnInbox&) = delete;
  TurnInbox& operator=(const TurnInbox&) = delete;

  bool push(ToolResult result);  // false once closed
  std::optional<ToolResult> pop();
  void close();
  int wake_fd() const { return wake_fd_; }

 private:
  std::mutex mutex_;
  std::deque<ToolResult> queue_;
  bool closed_ = false;
  int wake_fd_ = -1;
};

struct ActiveTurn {
  std::string conversation_id;
  std::vector<SteeringMessage> steering;
  std::shared_ptr<harness::LocalOperationTracker> stop;
  std::shared_ptr<TurnInbox> inbox;
  std::map<std::pair<std::uint32_t, std::string>, PendingCall> pending;
  std::set<std::string> steering_ids;
  std::uint64_t tool_output_bytes = 0;
  std::uint64_t assessment_images = 0;
  std::uint64_t observation_images = 0;
  std::uint64_t observation_image_chars = 0;
  std::uint64_t steering_bytes = 0;
  std::uint32_t team_runs = 0;
  bool assessment = false;
  bool closed_for_steering = false;
};

class Turns;

// One admitted turn, owned by the turn command; dropping it removes the
// running entry (the request id stays used).
class TurnAdmission {
 public:
  TurnAdmission(Turns& turns, std::string conversation_id, std::string request_id,
                std::shared_ptr<harness::LocalOperationTracker> stop, std::shared_ptr<TurnInbox> inbox);
  ~TurnAdmission();
  TurnAdmission(TurnAdmission&& other) noexcept;
  TurnAdmission& operator=(TurnAdmission&&) = delete;
  TurnAdmission(const TurnAdmission&) = delete;

  const std::string& conversation_id() const { return conversation_id_; }
  const std::string& request_id() const { return request_id_; }
  const harness::LocalOperationTracker& stop() const { return *stop_; }
  TurnInbox& inbox() const { return *inbox_; }
  Turns& turns() const { return *turns_; }
  std::optional<core::Json> review;

 private:
  Turns* turns_;
  std::string conversation_id_;
  std::string request_id_;
  std::shared_ptr<harness::LocalOperationTracker> stop_;
  std::shared_ptr<TurnInbox> inbox_;
};

class Turns {
 public:
  TurnLimits limits;

  core::Result<TurnAdmission> admit(std::string_view conversation_id, std::string_view request_id);
  core::Result<void> cancel(std::string_view conversation_id, std::string_view request_id);
  // Stops every running turn (the calling window went away).
  void cancel_all();
  // Whether steering messages wait; when none waits the turn takes no more.
  core::Result<bool> settle_steering(std::string_view conversation_id, std::string_view request_id);
  core::Result<void> queue_steering(std::string_view conversation_id, std::string_view request_id,
                                    SteeringMessage message);
  core::Result<void> ensure_no_active_turn(std::string_view conversation_id);
  // The stop signal of the conversation's running turn, if one runs.
  core::Result<std::shared_ptr<const harness::LocalOperationTracker>> conversation_has_active_turn(
      std::string_view conversation_id);
  // Marks the window hook as installed; true when it was not yet.
  core::Result<bool> claim_window_hook();

  // Short table work on the running turn of (conversation, request) under
  // the lock; "没有匹配的待处理 Zandel 工具调用" when no such turn runs. An
  // exception out of `work` poisons the registry and passes on.
  core::Result<void> with_turn(std::string_view conversation_id, std::string_view request_id,
                               const std::function<core::Result<void>(ActiveTurn&)>& work);

 private:
  friend class TurnAdmission;
  void release(const std::string& request_id);
  ActiveTurn* find_locked(std::string_view conversation_id, std::string_view request_id);

  core::PoisonableMutex mutex_;
  std::unordered_set<std::string> used_;
  std::unordered_set<std::string> cancelled_roots_;
  std::unordered_map<std::string, ActiveTurn> active_;
  bool window_hook_ = false;
};

}  // namespace velmora::harness_turns

namespace velmora::harness_turns {

// The application's registry as a managed state; the window hook holds only
// a weak reference to it.
struct TurnsState {
  std::shared_ptr<Turns> turns = std::make_shared<Turns>();
};

}  // namespace velmora::harness_turns
