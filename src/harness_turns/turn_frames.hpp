#pragma once
// The two paths of a running turn: frames to and from its worker process
// (JSON lines, keys sorted) and results from the front end through the
// turn's inbox. Every wait looks at the stop signal first, then the worker's
// output, then the inbox, then its deadline.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/line_channel.hpp"
#include "harness_turns/turn_limits.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_turns/turn_frame_records.hpp"

namespace velmora::platform {
class DuplexChild;
}

namespace velmora::harness_turns {

// The longest frame line a worker may write, its line feed included.
inline constexpr std::size_t kMaxWorkerFrameLine = harness::kMaxHarnessLine;

// What ended a wait: a frame, a front-end result, or the turn's failure text.
using TurnEvent = std::variant<WorkerFrame, ToolResult>;

class TurnWorkerLink {
 public:
  TurnWorkerLink(platform::DuplexChild& child, std::string request_id, const harness::LocalOperationTracker& stop,
                 TurnInbox& inbox, std::chrono::milliseconds frame_send = kFrameSendLimit);

  // One frame as a line, within the worker-frame size limit; a worker that
  // takes no input for `frame_send`, or a stop, ends the write.
  core::Result<void> send(const core::Json& frame);
  // The next frame of `round`, waiting at most `limit` (none: no limit).
  core::Result<WorkerFrame> next_frame(std::uint32_t round, std::optional<std::chrono::milliseconds> limit);
  // The next frame of `round` or front-end result, within `limit`.
  core::Result<TurnEvent> next_event(std::uint32_t round, std::chrono::milliseconds limit);
  // Waits for the worker's output, its end or the stop while none of `other_fds` is
  // readable; true when one of them became readable first.
  bool idle_until(const std::vector<int>& other_fds);
  // Nothing when no complete line waits; the frame or failure otherwise.
  std::optional<core::Result<WorkerFrame>> take_ready_frame(std::uint32_t round);

  const std::string& request_id() const { return request_id_; }
  const harness::LocalOperationTracker& stop() const { return stop_; }

 private:
  core::Result<TurnEvent> wait(std::uint32_t round, std::optional<std::chrono::milliseconds> limit, bool inbox);

  platform::DuplexChild& child_;
  harness::LineReader reader_;
  std::string request_id_;
  const harness::LocalOperationTracker& stop_;
  TurnInbox& inbox_;
  std::chrono::milliseconds frame_send_;
};

// The value with every object's keys in ascending byte order, as a turn
// writes its events.
core::Json with_sorted_keys(const core::Json& value);

// The checks of one worker line: a known kind with exactly its record's
// members, this turn's request id and this round; an error frame becomes its
// fixed user text. Every other refusal is the out-of-order text.
core::Result<WorkerFrame> check_worker_frame(std::string_view line, std::string_view request_id, std::uint32_t round);

}  // namespace velmora::harness_turns
