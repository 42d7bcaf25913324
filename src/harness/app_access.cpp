/*
 * Decides whether a tool call may act on another application, asking the user when nothing settles
 * it already. A call takes the single hold on the decisions, looks for a remembered answer, then
 * for an automatic grant, and otherwise puts a sender in the pending table, shows a challenge and
 * blocks on the matching receiver. The answer comes in through answer_app_access, which takes the
 * sender out by that challenge and sends through it. Both waits wake in short slices to look at
 * the stop flag; an empty optional means stopped, while a failed result carries a text.
 */
#include "harness/app_access.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/control_characters.hpp"
#include "core/deadline.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/utf8_units.hpp"
#include "harness/operation_tracker.hpp"

namespace velmora::harness {

// Both ends share this through a shared_ptr, so it outlives whichever end goes first. The fields
// below are read and written under mutex.
struct AppAccessSlotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> answer;
  bool sender_gone = false;
  bool receiver_gone = false;
};

namespace {

// Waits that cannot watch the stop signal's descriptor look at its flag this
// often; a stop is noticed within one slice.
constexpr std::chrono::milliseconds kStopCheckSlice{20};

// A null tracker means the call cannot be stopped.
bool stop_raised(const LocalOperationTracker* stop) { return stop && stop->stopped(); }

std::string new_challenge(core::Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  return core::to_hex_lower(bytes);
}

bool is_app_id(const core::Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return core::hex_digit_value(c) >= 0; });
}

// Takes the confirmation off the pending table and the front end: on every
// way out once it was shown, answered or not.
class ShownConfirmation {
 public:
  ShownConfirmation(AppAccessTables& tables, const AppAccessSink& sink, std::string challenge)
      : tables_(tables), sink_(sink), challenge_(std::move(challenge)) {}
  ShownConfirmation(const ShownConfirmation&) = delete;
  ShownConfirmation& operator=(const ShownConfirmation&) = delete;
  ~ShownConfirmation() {
    if (auto pending = tables_.pending.lock()) (*pending)->erase(challenge_);
    (void)sink_(core::Json{{"challenge", challenge_}, {"close", true}});
  }

 private:
  AppAccessTables& tables_;
  const AppAccessSink& sink_;
  std::string challenge_;
};

// Runs with the caller's hold taken, so a second call waits in acquire until this confirmation is
// over.
std::optional<core::Result<AppAccessDecision>> ask_user(AppAccessTables& tables, const AppAccessAsk& ask,
                                                        AppAccessDecisions::Hold& hold) {
  auto [sender, receiver] = make_app_access_slot();
  const std::string challenge = new_challenge(ask.random);
  if (!ask.sink) return core::fail(std::string("请从主聊天窗口确认应用访问"));
  // Made before the sender is stored, so that a failure in either of the next steps still clears
  // the table and sends the close message.
  const ShownConfirmation shown(tables, *ask.sink, challenge);
  {
    // The lock ends with this block: answer_app_access needs the same table while this call waits.
    auto pending = tables.pending.lock();
    if (!pending) return core::fail(std::string("无法记录授权请求"));
    (*pending)->insert_or_assign(challenge, std::move(sender));
  }
  const core::Json show{{"challenge", challenge}, {"name", ask.request.name}, {"path", ask.request.executable_path}};
  if (!(*ask.sink)(show)) return core::fail(std::string("无法显示应用访问确认"));
  const auto waited = receiver.wait(ask.answer_limit, ask.stop);
  switch (waited.outcome) {
    case AppAccessReceiver::Outcome::stopped:
      return std::nullopt;
    case AppAccessReceiver::Outcome::timed_out:
      return core::fail(std::string("应用访问确认超时"));
    case AppAccessReceiver::Outcome::closed:
      return core::fail(std::string("应用访问确认已关闭"));
    case AppAccessReceiver::Outcome::answered:
      break;
  }
  // Only a real answer is remembered; a timeout, a closed slot or a stop returns above and stores
  // nothing.
  hold.store(ask.conversation_key, ask.request.id, waited.allowed);
  return AppAccessDecision{waited.allowed, false};
}

}  // namespace

AppAccessSender& AppAccessSender::operator=(AppAccessSender&& other) noexcept {
  if (this != &other) {
    // The slot held so far is closed first, so that its receiver learns that no answer will come.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

AppAccessSender::~AppAccessSender() { close(); }

void AppAccessSender::close() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
  state_.reset();
}

bool AppAccessSender::send(bool allowed) {
  if (!state_) return false;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->answer = allowed;
  }
  state_->changed.notify_all();
  return true;
}

AppAccessReceiver::~AppAccessReceiver() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
}

AppAccessReceiver::Wait AppAccessReceiver::wait(std::chrono::milliseconds limit, const LocalOperationTracker* stop) {
  const core::Deadline deadline(limit);
  std::unique_lock lock(state_->mutex);
  while (true) {
    if (stop_raised(stop)) return {Outcome::stopped};
    // Looked at before sender_gone: answer_app_access drops its sender right after sending, so
    // both may be set by now, and the other order would report an answered slot as closed.
    if (state_->answer) return {Outcome::answered, *state_->answer};
    if (state_->sender_gone) return {Outcome::closed};
    const auto left = deadline.left_exact();
    if (left == left.zero()) return {Outcome::timed_out};
    // Woken by send or close, or after about 20 ms to look at the stop flag; with 5 ms left it
    // waits only those 5.
    state_->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, kStopCheckSlice));
  }
}

std::pair<AppAccessSender, AppAccessReceiver> make_app_access_slot() {
  auto state = std::make_shared<AppAccessSlotState>();
  return {AppAccessSender(state), AppAccessReceiver(state)};
}

AppAccessDecisions::Hold::~Hold() {
  // A moved-from hold has no owner and releases nothing. acquire returns through such a move with
  // mutex_ still locked, so a release by the emptied temporary would lock it a second time.
  if (!owner_) return;
  {
    const std::lock_guard lock(owner_->mutex_);
    owner_->held_ = false;
  }
  owner_->released_.notify_all();
}

std::optional<bool> AppAccessDecisions::Hold::find(const std::string& conversation_key,
                                                   const std::string& app_id) const {
  const std::lock_guard lock(owner_->mutex_);
  const auto found = owner_->decisions_.find({conversation_key, app_id});
  if (found == owner_->decisions_.end()) return std::nullopt;
  return found->second;
}

void AppAccessDecisions::Hold::store(const std::string& conversation_key, const std::string& app_id, bool allowed) {
  const std::lock_guard lock(owner_->mutex_);
  owner_->decisions_[{conversation_key, app_id}] = allowed;
}

std::optional<AppAccessDecisions::Hold> AppAccessDecisions::acquire(const LocalOperationTracker* stop) {
  std::unique_lock lock(mutex_);
  // held_ marks the long hold, so mutex_ itself stays free while the user thinks, and find and
  // store can lock it briefly.
  while (held_) {
    if (stop_raised(stop)) return std::nullopt;
    released_.wait_for(lock, kStopCheckSlice);
  }
  if (stop_raised(stop)) return std::nullopt;
  held_ = true;
  return Hold(*this);
}

std::string clean_app_text(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  // The limit counts decoded units, not bytes, and a dropped control character does not count:
  // "a", U+0007, "b", "c" with limit 2 gives "ab". Bytes that do not decode are kept as they are.
  for (std::size_t offset = 0; offset < text.size() && count < limit;) {
    const auto unit = core::decode_utf8_at(text, offset);
    const bool control = unit.valid && core::is_control_character(unit.scalar);
    if (!control) {
      kept.append(text.substr(offset, unit.length));
      ++count;
    }
    offset += unit.length;
  }
  return kept;
}

core::Result<AppAccessRequest> read_app_access_request(const core::Json& request) {
  // Gives null for a missing key and also for a request that is no object, which then fails at the
  // id check.
  const auto member = [&](const char* key) -> const core::Json* {
    if (!request.is_object()) return nullptr;
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
  };
  const auto* id = member("id");
  if (!id || !is_app_id(*id)) return core::fail(std::string("窗口助手返回的应用身份无效"));
  const auto* name = member("name");
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return core::fail(std::string("应用名称无效"));
  }
  // The path is optional: when missing or not a string it becomes empty instead of failing the
  // request.
  const auto* path = member("executablePath");
  return AppAccessRequest{
      id->get<std::string>(), clean_app_text(name->get_ref<const std::string&>(), kAppNameLimit),
      path && path->is_string() ? clean_app_text(path->get_ref<const std::string&>(), kAppPathLimit) : std::string()};
}

std::optional<core::Result<AppAccessDecision>> decide_app_access(AppAccessTables& tables, const AppAccessAsk& ask) {
  auto hold = tables.decisions.acquire(ask.stop);
  if (!hold) return std::nullopt;
  // Looked up before the automatic grant, so a remembered refusal wins over it.
  if (const auto remembered = hold->find(ask.conversation_key, ask.request.id)) {
    return AppAccessDecision{*remembered, false};
  }
  if (ask.automatic_grant) return AppAccessDecision{true, true};
  return ask_user(tables, ask, *hold);
}

core::Result<void> answer_app_access(AppAccessTables& tables, std::string_view window_label,
                                     const std::string& challenge, bool allowed) {
  const std::string finished = "此应用授权请求已结束";
  if (window_label != "main") return core::fail(std::string("应用授权只能在主窗口中确认"));
  auto pending = tables.pending.lock();
  if (!pending) return core::fail(std::string("无法读取授权请求"));
  const auto found = (*pending)->find(challenge);
  if (found == (*pending)->end()) return core::fail(finished);
  // Moved out before the erase, since erasing a live sender would close the slot unanswered. With
  // the entry gone, a second answer to the same challenge finds nothing.
  AppAccessSender sender = std::move(found->second);
  (*pending)->erase(found);
  if (!sender.send(allowed)) return core::fail(finished);
  return {};
}

}  // namespace velmora::harness
