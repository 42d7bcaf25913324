#pragma once
// The user's confirmation before the desktop-control tool acts on another
// application: the decisions remembered while the app runs, the pending
// confirmations by challenge, and the one-shot slot that carries the user's
// answer from the answer command to the waiting tool call.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::harness {

class LocalOperationTracker;

inline constexpr std::size_t kAppNameLimit = 240;
inline constexpr std::size_t kAppPathLimit = 1024;

// The shared state of one confirmation's answer.
struct AppAccessSlotState;

// The answering end, kept in the pending table. Dropping it unanswered
// closes the slot for the waiting call.
class AppAccessSender {
 public:
  explicit AppAccessSender(std::shared_ptr<AppAccessSlotState> state) : state_(std::move(state)) {}
  AppAccessSender(AppAccessSender&&) noexcept = default;
  AppAccessSender& operator=(AppAccessSender&&) noexcept;
  ~AppAccessSender();

  // False when the waiting call has gone already; the answer is then unused.
  bool send(bool allowed);

 private:
  void close();
  std::shared_ptr<AppAccessSlotState> state_;
};

// The waiting end, held by the tool call.
class AppAccessReceiver {
 public:
  explicit AppAccessReceiver(std::shared_ptr<AppAccessSlotState> state) : state_(std::move(state)) {}
  AppAccessReceiver(AppAccessReceiver&&) noexcept = default;
  AppAccessReceiver& operator=(AppAccessReceiver&&) = delete;
  ~AppAccessReceiver();

  enum class Outcome { answered, closed, timed_out, stopped };
  struct Wait {
    Outcome outcome;
    bool allowed = false;
  };
  // Waits at most `limit`; a raised `stop` wins over an answer that is ready.
  Wait wait(std::chrono::milliseconds limit, const LocalOperationTracker* stop);

 private:
  std::shared_ptr<AppAccessSlotState> state_;
};

std::pair<AppAccessSender, AppAccessReceiver> make_app_access_slot();

// The lock of the decisions, held from the look-up until the decision is
// stored, including the wait for the user, so that confirmations are shown
// one at a time. Waiting for it gives way to the call's stop signal.
class AppAccessDecisions {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();
    std::optional<bool> find(const std::string& conversation_key, const std::string& app_id) const;
    void store(const std::string& conversation_key, const std::string& app_id, bool allowed);

   private:
    friend class AppAccessDecisions;
    explicit Hold(AppAccessDecisions& owner) : owner_(&owner) {}
    AppAccessDecisions* owner_;
  };

  // Nothing when `stop` was raised before the lock was free.
  std::optional<Hold> acquire(const LocalOperationTracker* stop);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::map<std::pair<std::string, std::string>, bool> decisions_;
};

struct AppAccessTables {
  AppAccessDecisions decisions;
  core::Poisonable<std::map<std::string, AppAccessSender>> pending;
};

// What the script asked for, checked and cleaned.
struct AppAccessRequest {
  std::string id;
  std::string name;
  std::string executable_path;
};

// The answer's "applicationAccess" member: the id must be 64 hexadecimal
// digits, the name a non-empty string; name and path lose their control
// characters and are cut to their limits.
core::Result<AppAccessRequest> read_app_access_request(const core::Json& request);

// Drops characters below U+0020 and from U+007F to U+009F and keeps at most
// `limit` of the others.
std::string clean_app_text(std::string_view text, std::size_t limit);

// Sends one confirmation message ({"challenge","name","path"} or
// {"challenge","close":true}) to the front end.
using AppAccessSink = std::function<core::Result<void>(const core::Json& message)>;

struct AppAccessDecision {
  bool allowed = false;
  bool automatic = false;  // the automatic window-list grant; nothing was stored
};

struct AppAccessAsk {
  std::string conversation_key;
  AppAccessRequest request;
  bool automatic_grant = false;
  const AppAccessSink* sink = nullptr;  // none when the call has no channel
  std::chrono::milliseconds answer_limit;
  const LocalOperationTracker* stop = nullptr;
  core::Random& random;  // draws the confirmation's challenge
};

// The remembered decision, the automatic grant, or the user's answer (which
// is then remembered). Nothing when the stop signal was raised; a shown
// confirmation is withdrawn on every way out.
std::optional<core::Result<AppAccessDecision>> decide_app_access(AppAccessTables& tables, const AppAccessAsk& ask);

// The answer command's work: hands `allowed` to the call waiting on
// `challenge`.
core::Result<void> answer_app_access(AppAccessTables& tables, std::string_view window_label,
                                     const std::string& challenge, bool allowed);

}  // namespace velmora::harness
