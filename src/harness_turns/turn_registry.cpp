/*
 * Keeps the table of running turns, so that a cancel or a steering message can reach one from
 * outside. admit records the request id and adds an entry; the returned TurnAdmission shares that
 * entry's stop signal and inbox and removes the entry when destroyed. Later operations find the
 * entry by request id and check its conversation under the same lock. An id stays in used_ after
 * its turn ends, so it cannot be admitted twice.
 */
#include "harness_turns/turn_registry.hpp"

#include <sys/eventfd.h>
#include <unistd.h>


#include "harness_turns/request_ids.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

std::string digest_key(const core::Sha256Digest& digest) { return std::string(digest.begin(), digest.end()); }

}  // namespace

// EFD_SEMAPHORE makes each read take one off the counter: after three pushes the descriptor stays
// readable until the third pop.
TurnInbox::TurnInbox() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

TurnInbox::~TurnInbox() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool TurnInbox::push(ToolResult result) {
  std::lock_guard lock(mutex_);
  // Checked under the lock that close takes, so no result enters the queue after close has emptied
  // it.
  if (closed_) return false;
  queue_.push_back(std::move(result));
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto wrote = ::write(wake_fd_, &one, sizeof one);
  return true;
}

std::optional<ToolResult> TurnInbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  std::uint64_t one = 0;
  [[maybe_unused]] const auto got = ::read(wake_fd_, &one, sizeof one);
  ToolResult result = std::move(queue_.front());
  queue_.pop_front();
  return result;
}

void TurnInbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

TurnAdmission::TurnAdmission(Turns& turns, std::string conversation_id, std::string request_id,
                             std::shared_ptr<harness::LocalOperationTracker> stop, std::shared_ptr<TurnInbox> inbox)
    : turns_(&turns),
      conversation_id_(std::move(conversation_id)),
      request_id_(std::move(request_id)),
      stop_(std::move(stop)),
      inbox_(std::move(inbox)) {}

// The source gives up turns_, so its destructor does nothing. admit relies on this: its temporary
// dies while the registry lock is still held, and a release there would ask for that lock again.
TurnAdmission::TurnAdmission(TurnAdmission&& other) noexcept
    : review(std::move(other.review)),
      turns_(std::exchange(other.turns_, nullptr)),
      conversation_id_(std::move(other.conversation_id_)),
      request_id_(std::move(other.request_id_)),
      stop_(std::move(other.stop_)),
      inbox_(std::move(other.inbox_)) {}

TurnAdmission::~TurnAdmission() {
  if (!turns_) return;
  turns_->release(request_id_);
  // A push through another holder of the inbox now returns false instead of queueing for a turn
  // that has ended.
  inbox_->close();
}

core::Result<TurnAdmission> Turns::admit(std::string_view conversation_id, std::string_view request_id) {
  if (!is_valid_turn_request_id(request_id)) return core::fail(std::string(kInvalidRequestIdText));
  const std::string used_key = digest_key(text_digest(request_id));
  const std::string root_key = digest_key(turn_root_hash(conversation_id, request_id));
  auto guard = mutex_.lock();
  if (!guard) return core::fail(std::string(kStoppedText));
  if (cancelled_roots_.contains(root_key)) return core::fail(std::string(kStoppedText));
  if (used_.contains(used_key)) return core::fail(std::string(kRequestIdUsedText));
  // Both sets only grow, so their sum is bounded here: with a limit of 100, a sum of 100 still
  // admits and 101 refuses.
  bool busy = used_.size() + cancelled_roots_.size() > limits.max_remembered_ids ||
              active_.size() >= limits.max_active_turns;
  for (const auto& [id, turn] : active_) busy = busy || turn.conversation_id == conversation_id;
  if (busy) return core::fail(std::string(kCannotStartText));
  auto stop = std::make_shared<harness::LocalOperationTracker>();
  auto inbox = std::make_shared<TurnInbox>();
  // Recorded only after every refusal above, so an id turned away as busy can be sent again.
  used_.insert(used_key);
  ActiveTurn turn;
  turn.conversation_id = std::string(conversation_id);
  turn.stop = stop;
  turn.inbox = inbox;
  active_.emplace(std::string(request_id), std::move(turn));
  return TurnAdmission(*this, std::string(conversation_id), std::string(request_id), std::move(stop),
                       std::move(inbox));
}

void Turns::release(const std::string& request_id) {
  if (auto guard = mutex_.lock()) active_.erase(request_id);
}

// The caller must hold mutex_ for as long as it uses the pointer, since release erases entries. An
// id that runs in another conversation counts as not found.
ActiveTurn* Turns::find_locked(std::string_view conversation_id, std::string_view request_id) {
  const auto found = active_.find(std::string(request_id));
  if (found == active_.end() || found->second.conversation_id != conversation_id) return nullptr;
  return &found->second;
}

core::Result<void> Turns::cancel(std::string_view conversation_id, std::string_view request_id) {
  if (!is_valid_turn_request_id(request_id)) return fail_text(kNoPendingCallText);
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  if (const auto found = active_.find(std::string(request_id)); found != active_.end()) {
    if (found->second.conversation_id != conversation_id) return fail_text(kNoPendingCallText);
    found->second.stop->raise_stop();
    found->second.pending.clear();
    return {};
  }
  // The turn was admitted and has ended, so there is nothing left to stop and the cancel succeeds.
  if (used_.contains(digest_key(text_digest(request_id)))) return {};
  // The cancel came before its turn: the remembered pair makes a later admit answer kStoppedText.
  // Past the limit nothing is stored, as admit refuses on the same sum.
  if (used_.size() + cancelled_roots_.size() <= limits.max_remembered_ids) {
    cancelled_roots_.insert(digest_key(turn_root_hash(conversation_id, request_id)));
  }
  return {};
}

void Turns::cancel_all() {
  auto guard = mutex_.lock();
  if (!guard) return;
  for (auto& [id, turn] : active_) {
    turn.stop->raise_stop();
    turn.pending.clear();
  }
  // The next claim_window_hook returns true again, so a hook can be installed anew.
  window_hook_ = false;
}

core::Result<bool> Turns::claim_window_hook() {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  return !std::exchange(window_hook_, true);
}

core::Result<bool> Turns::settle_steering(std::string_view conversation_id, std::string_view request_id) {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  ActiveTurn* turn = find_locked(conversation_id, request_id);
  if (!turn) return core::fail(std::string(kNoPendingCallText));
  if (turn->stop->stopped()) return core::fail(std::string(kStoppedText));
  // The emptiness check and the closing share one lock hold, so a message is either seen here or
  // refused by queue_steering, never lost in between.
  if (turn->steering.empty()) {
    turn->closed_for_steering = true;
    return false;
  }
  return true;
}

core::Result<void> Turns::queue_steering(std::string_view conversation_id, std::string_view request_id,
                                         SteeringMessage message) {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  ActiveTurn* turn = find_locked(conversation_id, request_id);
  if (!turn) return fail_text(kNoPendingCallText);
  if (turn->stop->stopped()) return fail_text(kStoppedText);
  // Comes before the closed and limit checks, so a message sent twice succeeds both times yet is
  // queued once.
  if (turn->steering_ids.contains(message.id)) return {};
  if (turn->closed_for_steering) return fail_text(kNoPendingCallText);
  if (turn->steering_bytes + message.size > kMaxSteeringBytes) return fail_text(kOversizeText);
  if (turn->steering_ids.size() >= kMaxSteeringMessages) return fail_text(kSteeringLimitText);
  turn->steering_bytes += message.size;
  turn->steering_ids.insert(message.id);
  turn->steering.push_back(std::move(message));
  return {};
}

core::Result<void> Turns::ensure_no_active_turn(std::string_view conversation_id) {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kAdmissionUnconfirmedText);
  for (const auto& [id, turn] : active_) {
    if (turn.conversation_id == conversation_id) return fail_text(kBusyConversationText);
  }
  return {};
}

core::Result<std::shared_ptr<const harness::LocalOperationTracker>> Turns::conversation_has_active_turn(
    std::string_view conversation_id) {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  for (const auto& [id, turn] : active_) {
    if (turn.conversation_id == conversation_id) return std::shared_ptr<const harness::LocalOperationTracker>(turn.stop);
  }
  // A null pointer means that no turn runs; a failure means that the table could not be read.
  return std::shared_ptr<const harness::LocalOperationTracker>();
}

core::Result<void> Turns::with_turn(std::string_view conversation_id, std::string_view request_id,
                                    const std::function<core::Result<void>(ActiveTurn&)>& work) {
  auto guard = mutex_.lock();
  if (!guard) return fail_text(kStoppedText);
  ActiveTurn* turn = find_locked(conversation_id, request_id);
  if (!turn) return fail_text(kNoPendingCallText);
  // The lock is held while work runs, so the reference must not be kept past its return.
  return work(*turn);
}

}  // namespace velmora::harness_turns
