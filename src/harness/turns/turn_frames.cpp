/*
 * Exchanges JSON lines with a turn's worker process and refuses any frame that does not fit the
 * current request and round. A received line is brought to object form, its member types are
 * checked, and then its request id and round are compared; a breach at any step gives the same
 * out-of-order error. Waiting is a loop that looks at the stop flag, the worker and, if wanted,
 * the inbox, then sleeps in poll until one of them may have changed. The stop flag is looked at
 * first, so a stopped turn takes no further frame.
 */
#include "harness/turns/turn_frames.hpp"

#include <poll.h>

#include <cerrno>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/json/parse.hpp"
#include "harness/turns/turn_sizes.hpp"
#include "harness/turns/turn_texts.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness::turns {
namespace {

using Clock = std::chrono::steady_clock;

core::Result<WorkerFrame> frame_out_of_order() { return core::fail(std::string(kOutOfOrderText)); }

bool has_string(const core::Json& frame, const char* key) {
  const auto found = frame.find(key);
  return found != frame.end() && found->is_string();
}

// Read as 64 bits before the comparison, so 4294967296 is refused instead of wrapping to round 0.
// Negative and fractional numbers fail the unsigned test.
bool has_round(const core::Json& frame) {
  const auto found = frame.find("round");
  return found != frame.end() && found->is_number_unsigned() &&
         found->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

bool has_fields(const core::Json& frame, std::string_view type) {
  // Judged ahead of the round test because an error frame has no round.
  if (type == "error") return has_string(frame, "error");
  if (!has_round(frame)) return false;
  if (type == "provider") {
    const auto slots = frame.find("contextSlots");
    if (slots == frame.end() || !slots->is_array()) return false;
    // An empty list passes; only an entry that is not an unsigned number refuses the frame.
    for (const auto& slot : *slots) {
      if (!slot.is_number_unsigned()) return false;
    }
    return true;
  }
  if (type == "tool") return has_string(frame, "callId") && has_string(frame, "name") && has_string(frame, "arguments");
  if (type == "child_provider") {
    return has_string(frame, "callId") && has_string(frame, "childId") && has_string(frame, "childName");
  }
  if (type == "local_tool_result") {
    const auto error = frame.find("isError");
    return has_string(frame, "callId") && has_string(frame, "output") && error != frame.end() && error->is_boolean();
  }
  return type == "done";
}

// The fields of each frame type, in declaration order (the order of the
// array form).
std::optional<std::vector<std::string_view>> frame_fields(const core::Json& type) {
  if (!type.is_string()) return std::nullopt;
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "provider") return std::vector<std::string_view>{"requestId", "round", "contextSlots"};
  if (name == "tool") return std::vector<std::string_view>{"requestId", "round", "callId", "name", "arguments"};
  if (name == "child_provider") {
    return std::vector<std::string_view>{"requestId", "round", "callId", "childId", "childName"};
  }
  if (name == "local_tool_result") {
    return std::vector<std::string_view>{"requestId", "round", "callId", "output", "isError"};
  }
  if (name == "done") return std::vector<std::string_view>{"requestId", "round"};
  if (name == "error") return std::vector<std::string_view>{"requestId", "error"};
  return std::nullopt;
}

// The frame as an object holding exactly `type` and its type's fields: the
// array form ["done", "<requestId>", 3] becomes the object form, and a
// member the type does not have makes the frame invalid (the parser already
// refuses a member given twice).
std::optional<core::Json> frame_object(core::Json parsed) {
  if (parsed.is_array()) {
    if (parsed.empty()) return std::nullopt;
    const auto fields = frame_fields(parsed[0]);
    // The extra one is the type itself: "done" has two fields, so its array must have exactly
    // three items. Member types are not looked at here; has_fields does that later.
    if (!fields || parsed.size() != fields->size() + 1) return std::nullopt;
    core::Json object = core::Json::object();
    object["type"] = parsed[0];
    for (std::size_t i = 0; i < fields->size(); ++i) object[std::string((*fields)[i])] = std::move(parsed[i + 1]);
    return object;
  }
  if (!parsed.is_object() || !parsed.contains("type")) return std::nullopt;
  const auto fields = frame_fields(parsed["type"]);
  // The count and the loop below work together: with the size right and each field present, there
  // is no room for a foreign member. A "done" with a fourth member fails here, one with "round"
  // swapped for another name fails in the loop.
  if (!fields || parsed.size() != fields->size() + 1) return std::nullopt;
  for (const auto field : *fields) {
    if (!parsed.contains(std::string(field))) return std::nullopt;
  }
  return parsed;
}

// Only these exact texts get a message of their own. Any other worker text is replaced by the
// general one, so it does not reach the caller.
std::string_view mapped_worker_error(std::string_view error) {
  if (error == "Missing desktop runtime module") return "桌面对话组件缺少依赖文件，请修复安装或更新客户端。";
  if (error == "Invalid tool arguments JSON") return "模型返回的工具参数格式有误，工具调用已停止。";
  if (error == "Turn time budget exceeded") return "本轮已达到 60 分钟运行上限。";
  return kWorkerFailedText;
}

}  // namespace

// Rebuilds the value with the members of each nested object inserted in byte order, so "Z" comes
// before "a". Array items keep their places, since their order carries meaning.
core::Json with_sorted_keys(const core::Json& value) {
  if (value.is_array()) {
    core::Json sorted = core::Json::array();
    for (const auto& item : value) sorted.push_back(with_sorted_keys(item));
    return sorted;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  std::ranges::sort(keys);
  core::Json sorted = core::Json::object();
  for (const auto& key : keys) sorted[key] = with_sorted_keys(value[key]);
  return sorted;
}

core::Result<WorkerFrame> check_worker_frame(std::string_view line, std::string_view request_id, std::uint32_t round) {
  auto parsed = core::parse_json(line);
  if (!parsed) return frame_out_of_order();
  auto frame = frame_object(std::move(*parsed));
  if (!frame || !has_string(*frame, "requestId")) return frame_out_of_order();
  const std::string type = (*frame)["type"].get<std::string>();
  if (!has_fields(*frame, type)) return frame_out_of_order();
  // Compared before the error text is used, so an error that names another request counts as out
  // of order and not as this turn's failure.
  if ((*frame)["requestId"].get<std::string>() != request_id) return frame_out_of_order();
  if (type == "error") return core::fail(std::string(mapped_worker_error((*frame)["error"].get<std::string>())));
  // Must stay after the error case, whose frame has no "round" to read.
  if ((*frame)["round"].get<std::uint64_t>() != round) return frame_out_of_order();
  return std::move(*frame);
}

TurnWorkerLink::TurnWorkerLink(platform::DuplexChild& child, std::string request_id,
                               const LocalOperationTracker& stop, TurnInbox& inbox,
                               std::chrono::milliseconds frame_send)
    : child_(child),
      reader_(child.output_fd(), kMaxWorkerFrameLine),
      request_id_(std::move(request_id)),
      stop_(stop),
      inbox_(inbox),
      frame_send_(frame_send) {}

core::Result<void> TurnWorkerLink::send(const core::Json& frame) {
  // Measured before the text is built, so an oversized frame is refused with nothing written to
  // the worker.
  VELMORA_TRY(measure_value_size(frame, kMaxWorkerFrameBytes));
  const std::string line = json_line_text(frame);
  if (stop_.stopped()) return core::fail(std::string(kStoppedText));
  using Write = platform::DuplexChild::BoundedWrite;
  // The deadline is one fixed point in time for the whole line. On a timeout or a failed write the
  // stop flag is read again, so a turn stopped meanwhile reports the stop and not its side effect.
  switch (child_.write_all_bounded(line, stop_.wake_fd(), Clock::now() + frame_send_)) {
    case Write::written:
      return {};
    case Write::stopped:
      return core::fail(std::string(kStoppedText));
    case Write::timed_out:
      return core::fail(std::string(stop_.stopped() ? kStoppedText : kTimedOutText));
    case Write::failed:
      break;
  }
  return core::fail(std::string(stop_.stopped() ? kStoppedText : kInputClosedText));
}

// Probes without waiting. No value means no line is ready yet and the caller may sleep; a value is
// either a checked frame or the error that ends the wait.
std::optional<core::Result<WorkerFrame>> TurnWorkerLink::take_ready_frame(std::uint32_t round) {
  auto next = reader_.next_line(std::chrono::milliseconds(0));
  switch (next.outcome) {
    case LineReader::Outcome::line:
      // A frame the worker did not finish with its line feed is not a frame.
      if (next.unterminated) return frame_out_of_order();
      return check_worker_frame(next.text, request_id_, round);
    case LineReader::Outcome::ended:
      return core::Result<WorkerFrame>(core::fail(std::string(kWorkerExitedText)));
    case LineReader::Outcome::failed:
    case LineReader::Outcome::too_long:
      return frame_out_of_order();
    default:
      return std::nullopt;
  }
}

core::Result<TurnEvent> TurnWorkerLink::wait(std::uint32_t round, std::optional<std::chrono::milliseconds> limit,
                                             bool with_inbox) {
  // Fixed once, so interrupted or fruitless wake-ups do not lengthen the wait. Without a limit the
  // wait ends only by an event, a stop or an error.
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  while (true) {
    if (stop_.stopped()) return core::fail(std::string(kStoppedText));
    // Asked before poll, because a line already taken off the pipe would not make the descriptor
    // readable again. The worker also goes ahead of the inbox when both have something.
    if (auto frame = take_ready_frame(round)) {
      if (!*frame) return core::fail(std::move(frame->error()));
      return TurnEvent(std::move(**frame));
    }
    if (with_inbox) {
      if (auto result = inbox_.pop()) return TurnEvent(std::move(*result));
    }
    int timeout = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left still sleeps 1 ms instead of counting as timed out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return core::fail(std::string(kTimedOutText));
      // Capped to fit poll's int, at about 12 days; a longer wait wakes then and goes round again.
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    // poll skips an entry whose descriptor is -1, which leaves the inbox out. The returned events
    // are not read, as the next pass looks at each source itself.
    pollfd fds[3] = {{stop_.wake_fd(), POLLIN, 0},
                     {child_.output_fd(), POLLIN, 0},
                     {with_inbox ? inbox_.wake_fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) return core::fail(std::string(kWorkerFailedText));
  }
}

core::Result<WorkerFrame> TurnWorkerLink::next_frame(std::uint32_t round,
                                                     std::optional<std::chrono::milliseconds> limit) {
  // With the inbox left out the event can only hold a worker frame, so the std::get below cannot
  // throw. Tool results that arrive meanwhile stay queued for next_event.
  auto event = wait(round, limit, false);
  VELMORA_TRY(event);
  return std::get<WorkerFrame>(std::move(*event));
}

core::Result<TurnEvent> TurnWorkerLink::next_event(std::uint32_t round, std::chrono::milliseconds limit) {
  return wait(round, limit, true);
}

// Sleeps without a time limit until one of `other_fds` is readable (true), or the turn is stopped
// or the worker shows any sign (false). Nothing is read here, so the worker's output is still
// there for the next wait.
bool TurnWorkerLink::idle_until(const std::vector<int>& other_fds) {
  std::vector<pollfd> fds = {{stop_.wake_fd(), POLLIN, 0}, {child_.output_fd(), POLLIN, 0}};
  for (const int fd : other_fds) fds.push_back({fd, POLLIN, 0});
  while (true) {
    if (stop_.stopped()) return false;
    for (auto& fd : fds) fd.revents = 0;
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (stop_.stopped()) return false;
    // Hang-up and error are reported by poll unasked, so a worker that exits also ends the idling.
    // This test precedes the loop: if both sides are ready, the worker wins.
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return false;
    for (std::size_t i = 2; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) return true;
    }
  }
}

}  // namespace velmora::harness::turns
