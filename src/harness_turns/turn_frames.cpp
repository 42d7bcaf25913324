/*
 * Turns raw worker lines into checked frames and runs the waits of a turn over one poll loop. A
 * line goes from the reader through check_worker_frame, which parses it, picks the record by kind
 * and compares request id and round before handing it on. TurnWorkerLink holds the child, the stop
 * signal and the inbox by reference, so all three must outlive it. The blocking waits go through
 * wait(), while idle_until only reports that something happened and leaves reading the line to
 * take_ready_frame.
 */
#include "harness_turns/turn_frames.hpp"

#include <poll.h>

#include <cerrno>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/deadline.hpp"
#include "core/json/parse.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness_turns {
namespace {

core::Result<WorkerFrame> frame_out_of_order() { return core::fail(std::string(kOutOfOrderText)); }

// The kind a frame names: its "type" member, or the first item of the array
// form.
std::optional<std::string> frame_kind(const core::Json& parsed) {
  if (parsed.is_array()) {
    // empty() has to come first, since front() on an empty array is undefined.
    if (parsed.empty() || !parsed.front().is_string()) return std::nullopt;
    return parsed.front().get<std::string>();
  }
  auto kind = harness::read_worker_frame<harness::FrameKind>(parsed);
  if (!kind) return std::nullopt;
  return std::move(kind->type);
}

template <class Frame>
std::optional<WorkerFrame> read_as(const core::Json& parsed) {
  auto frame = harness::read_worker_frame<Frame>(parsed);
  if (!frame) return std::nullopt;
  return WorkerFrame(std::move(*frame));
}

// An "error" frame never gets here, as check_worker_frame turns it into a failure first. An
// unknown kind and a known kind with wrong members give the same empty result, so the caller
// refuses both alike.
std::optional<WorkerFrame> read_known_frame(std::string_view kind, const core::Json& parsed) {
  if (kind == "provider") return read_as<ProviderFrame>(parsed);
  if (kind == "tool") return read_as<ToolCallFrame>(parsed);
  if (kind == "child_provider") return read_as<ChildProviderFrame>(parsed);
  if (kind == "local_tool_result") return read_as<LocalToolResultFrame>(parsed);
  if (kind == "done") return read_as<DoneFrame>(parsed);
  return std::nullopt;
}

// Compares the whole text exactly. Any other code gets the general failure text, so the worker's
// own wording does not reach the user.
std::string_view mapped_worker_error(std::string_view error) {
  if (error == "Missing desktop runtime module") return "桌面对话组件缺少依赖文件，请修复安装或更新客户端。";
  if (error == "Invalid tool arguments JSON") return "模型返回的工具参数格式有误，工具调用已停止。";
  if (error == "Turn time budget exceeded") return "本轮已达到 60 分钟运行上限。";
  return kWorkerFailedText;
}

}  // namespace

// Rebuilds the value recursively, inserting keys in sorted order while array items keep their
// places: {"b":[2,1],"a":{"d":4,"c":3}} becomes {"a":{"c":3,"d":4},"b":[2,1]}.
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
  const auto kind = frame_kind(*parsed);
  if (!kind) return frame_out_of_order();
  if (*kind == "error") {
    const auto error = harness::read_worker_frame<ErrorFrame>(*parsed);
    // An error frame carries no round, so the request id alone ties it to this turn.
    if (!error || error->request_id != request_id) return frame_out_of_order();
    return core::fail(std::string(mapped_worker_error(error->error)));
  }
  auto frame = read_known_frame(*kind, *parsed);
  if (!frame) return frame_out_of_order();
  // The visitor needs request_id and round in every alternative of WorkerFrame; a new frame kind
  // without either will not compile.
  const bool ours = std::visit([&](const auto& f) { return f.request_id == request_id && f.round == round; }, *frame);
  if (!ours) return frame_out_of_order();
  return std::move(*frame);
}

TurnWorkerLink::TurnWorkerLink(platform::DuplexChild& child, std::string request_id,
                               const harness::LocalOperationTracker& stop, TurnInbox& inbox,
                               std::chrono::milliseconds frame_send)
    : child_(child),
      reader_(child, kMaxWorkerFrameLine),
      request_id_(std::move(request_id)),
      stop_(stop),
      inbox_(inbox),
      frame_send_(frame_send) {}

core::Result<void> TurnWorkerLink::send(const core::Json& frame) {
  // An oversized frame is refused before anything is written, so the worker never sees part of it.
  VELMORA_TRY(measure_value_size(frame, kMaxWorkerFrameBytes));
  const std::string line = harness::json_line_text(frame);
  if (stop_.stopped()) return core::fail(std::string(kStoppedText));
  const core::Deadline deadline(frame_send_);
  using Write = platform::DuplexChild::BoundedWrite;
  switch (child_.write_all_bounded(line, stop_.wake_fd(), deadline.when())) {
    case Write::written:
      return {};
    case Write::stopped:
      return core::fail(std::string(kStoppedText));
    case Write::timed_out:
      // The stop is looked at again because it can arrive while the write is running out of time
      // or failing; the user then reads that the turn was stopped, not the side effect.
      return core::fail(std::string(stop_.stopped() ? kStoppedText : kTimedOutText));
    case Write::failed:
      break;
  }
  return core::fail(std::string(stop_.stopped() ? kStoppedText : kInputClosedText));
}

std::optional<core::Result<WorkerFrame>> TurnWorkerLink::take_ready_frame(std::uint32_t round) {
  // A zero wait keeps this from blocking, so it can be called between polls. An empty optional
  // means "nothing yet", while a failure inside it ends the turn.
  auto next = reader_.next_line(std::chrono::milliseconds(0));
  switch (next.outcome) {
    case harness::LineReader::Outcome::line:
      // A frame the worker did not finish with its line feed is not a frame.
      if (next.unterminated) return frame_out_of_order();
      return check_worker_frame(next.text, request_id_, round);
    case harness::LineReader::Outcome::ended:
      return core::Result<WorkerFrame>(core::fail(std::string(kWorkerExitedText)));
    case harness::LineReader::Outcome::failed:
    case harness::LineReader::Outcome::too_long:
      return frame_out_of_order();
    default:
      return std::nullopt;
  }
}

core::Result<TurnEvent> TurnWorkerLink::wait(std::uint32_t round, std::optional<std::chrono::milliseconds> limit,
                                             bool with_inbox) {
  // The deadline is fixed once, before the loop, so wakes that bring no complete line do not
  // extend the limit.
  const auto deadline = limit ? std::optional<core::Deadline>(*limit) : std::nullopt;
  while (true) {
    if (stop_.stopped()) return core::fail(std::string(kStoppedText));
    // Taken before sleeping, since input the reader has already drawn from the pipe would not wake
    // poll. The deadline comes after this and the inbox, so a result that is ready just as time
    // runs out still counts.
    if (auto frame = take_ready_frame(round)) {
      if (!*frame) return core::fail(std::move(frame->error()));
      return TurnEvent(std::move(**frame));
    }
    if (with_inbox) {
      if (auto result = inbox_.pop()) return TurnEvent(std::move(*result));
    }
    // With no limit, -1 lets poll sleep until a descriptor wakes it.
    int timeout = -1;
    if (deadline) {
      timeout = deadline->left_for_poll();
      if (timeout <= 0) return core::fail(std::string(kTimedOutText));
    }
    // The worker's end wakes the wait too; the reader then reports it.
    pollfd fds[4] = {{stop_.wake_fd(), POLLIN, 0},
                     {child_.output_fd(), POLLIN, 0},
                     {with_inbox ? inbox_.wake_fd() : -1, POLLIN, 0},
                     {child_.exit_fd(), POLLIN, 0}};
    // Which descriptor woke does not matter, as the loop looks at every source again in its fixed
    // order. poll ignores a negative descriptor, which is how the inbox is left out. An
    // interrupted poll simply goes round again.
    const int ready = ::poll(fds, 4, timeout);
    if (ready < 0 && errno != EINTR) return core::fail(std::string(kWorkerFailedText));
  }
}

core::Result<WorkerFrame> TurnWorkerLink::next_frame(std::uint32_t round,
                                                     std::optional<std::chrono::milliseconds> limit) {
  auto event = wait(round, limit, false);
  VELMORA_TRY(event);
  // The inbox was left out of the wait, so the event can only hold a WorkerFrame and this get
  // cannot throw.
  return std::get<WorkerFrame>(std::move(*event));
}

core::Result<TurnEvent> TurnWorkerLink::next_event(std::uint32_t round, std::chrono::milliseconds limit) {
  return wait(round, limit, true);
}

bool TurnWorkerLink::idle_until(const std::vector<int>& other_fds) {
  // Slots 0 to 2 are the stop, the worker's output and its exit; the caller's descriptors start at
  // 3.
  std::vector<pollfd> fds = {{stop_.wake_fd(), POLLIN, 0}, {child_.output_fd(), POLLIN, 0}, {child_.exit_fd(), POLLIN, 0}};
  for (const int fd : other_fds) fds.push_back({fd, POLLIN, 0});
  while (true) {
    if (stop_.stopped()) return false;
    for (auto& fd : fds) fd.revents = 0;
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (stop_.stopped()) return false;
    // The worker is looked at before the other descriptors, so when both are ready in one poll the
    // answer is false and the caller reads the worker's line first.
    if (ready > 0 && ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) || fds[2].revents != 0)) return false;
    for (std::size_t i = 3; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) return true;
    }
  }
}

}  // namespace velmora::harness_turns
