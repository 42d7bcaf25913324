/*
 * Turns a child's byte stream into JSON values and back, one per line. LineReader collects bytes
 * and cuts lines, read_json_line maps each outcome to a result or a fixed text, and
 * write_json_line does the same for the other direction. In the forms that take a stop, an empty
 * optional means the stop came first, and the forms without one unwrap it. The measuring functions
 * at the end count a message's size without writing it.
 */
#include "harness/line_channel.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/deadline.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/worker_frames.hpp"
#include "platform/duplex_child.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness {

LineReader::LineReader(const platform::DuplexChild& child, std::size_t max_line)
    : LineReader(child.output_fd(), max_line, child.exit_fd()) {}

// Cuts the next line from buffer_ without reading; nullopt means more bytes are needed or, once
// ended_, that nothing is left. A too_long line is not consumed, so later calls report too_long
// again.
std::optional<LineReader::Next> LineReader::take_line() {
  const auto found = buffer_.find('\n', scanned_);
  if (found == std::string::npos) {
    scanned_ = buffer_.size();
    // The cap includes the line feed. With max_line_ 10, nine bytes and a line feed pass, while
    // ten bytes without one are already too long.
    if (buffer_.size() - begin_ >= max_line_) return Next{Outcome::too_long, {}};
    // After the end, a rest without a line feed is handed out once, marked unterminated; the
    // emptied buffer then lets next_line report ended.
    if (!ended_ || buffer_.size() == begin_) return std::nullopt;
    std::string rest = buffer_.substr(begin_);
    buffer_.clear();
    begin_ = scanned_ = 0;
    return Next{Outcome::line, std::move(rest), true};
  }
  if (found - begin_ >= max_line_) return Next{Outcome::too_long, {}};
  std::string line = buffer_.substr(begin_, found - begin_);
  begin_ = scanned_ = found + 1;
  // The consumed head is dropped once it is most of the buffer, so dropping
  // costs no more than reading did.
  if (begin_ == buffer_.size() || begin_ > buffer_.size() / 2) {
    // The offsets move with the data: with 10 bytes held and begin_ at 6, six are erased and both
    // offsets become 0. scanned_ must be lowered before begin_ is cleared.
    buffer_.erase(0, begin_);
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Next{Outcome::line, std::move(line)};
}

LineReader::Next LineReader::next_line(std::chrono::milliseconds limit, const LocalOperationTracker* stop) {
  const core::Deadline deadline(limit);
  bool polled = false;
  while (true) {
    if (stop && stop->stopped()) return {Outcome::stopped, {}};
    if (auto line = take_line()) return std::move(*line);
    if (ended_) return {Outcome::ended, {}};
    // Checked on every turn, not only when the process is silent: a process
    // that keeps writing without a line feed is held to the same limit.
    if (polled && deadline.expired()) return {Outcome::timed_out, {}};
    // The deadline counts only after one poll, so a limit of zero still picks up bytes that are
    // already waiting.
    polled = true;
    // poll ignores negative descriptors, so a missing stop, a missing exit_fd_ or one that has
    // already fired drops out. Left in, a fired exit_fd_ would wake every poll at once.
    pollfd fds[3] = {{fd_, POLLIN, 0}, {stop ? stop->wake_fd() : -1, POLLIN, 0}, {exited_ ? -1 : exit_fd_, POLLIN, 0}};
    // Once the writer has ended nothing more is waited for: what it wrote
    // is already in the pipe.
    const int ready = ::poll(fds, 3, exited_ ? 0 : deadline.left_for_poll());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {Outcome::failed, platform::os_error_text(errno)};
    if (stop && stop->stopped()) return {Outcome::stopped, {}};
    if (fds[2].revents != 0) exited_ = true;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      // Only the flag is set here: the next turn must let take_line hand out an unterminated rest
      // before ended is reported.
      if (exited_) ended_ = true;
      continue;
    }
    // Never more than the line cap (and one byte) is held.
    const std::size_t left = max_line_ - (buffer_.size() - begin_);
    char chunk[kLineReaderBuffer];
    // take_line has just refused an unread part of max_line_ bytes, so left is at least 1 and
    // cannot wrap. The one byte more is enough to show that a line is over the cap.
    const ssize_t got = ::read(fd_, chunk, left >= sizeof chunk ? sizeof chunk : left + 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {Outcome::failed, platform::os_error_text(errno)};
    if (got == 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

// Line feeds inside strings are written as escapes, so the one appended here is the only one and
// ends the message.
std::string json_line_text(const core::Json& value) {
  std::string text = core::write_json(value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  text.push_back('\n');
  return text;
}

std::optional<core::Result<void>> write_json_line(platform::DuplexChild& child, const core::Json& value,
                                                  std::chrono::milliseconds limit, const LocalOperationTracker* stop) {
  if (stop && stop->stopped()) return std::nullopt;
  std::string failure;
  const core::Deadline deadline(limit);
  using Write = platform::DuplexChild::BoundedWrite;
  switch (child.write_all_bounded(json_line_text(value), stop ? stop->wake_fd() : -1, deadline.when(), &failure)) {
    case Write::written:
      return core::Result<void>();
    case Write::stopped:
      return std::nullopt;
    case Write::timed_out:
      // A stop raised just as the time ran out is still reported as a stop, not as a timeout.
      if (stop && stop->stopped()) return std::nullopt;
      return core::Result<void>(core::fail(std::string(kTimedOutText)));
    case Write::failed:
      break;
  }
  return core::Result<void>(core::fail(std::move(failure)));
}

core::Result<void> write_json_line(platform::DuplexChild& child, const core::Json& value,
                                   std::chrono::milliseconds limit) {
  // Unwrapping relies on an empty optional standing for a stop alone; here stop is null and the
  // wake descriptor is -1.
  return *write_json_line(child, value, limit, nullptr);
}

std::optional<core::Result<core::Json>> read_json_line(LineReader& reader, std::chrono::milliseconds limit,
                                                       const LocalOperationTracker* stop) {
  auto next = reader.next_line(limit, stop);
  switch (next.outcome) {
    case LineReader::Outcome::stopped:
      return std::nullopt;
    case LineReader::Outcome::timed_out:
      return core::Result<core::Json>(core::fail(std::string(kTimedOutText)));
    case LineReader::Outcome::ended:
      return core::Result<core::Json>(core::fail(std::string(kExitedText)));
    case LineReader::Outcome::failed:
      return core::Result<core::Json>(core::fail(std::move(next.text)));
    case LineReader::Outcome::too_long:
      return core::Result<core::Json>(core::fail(std::string(kOversizeText)));
    case LineReader::Outcome::line:
      break;
  }
  // Checked before parsing so that broken encoding gets its own text instead of the one for
  // invalid JSON.
  if (!core::is_valid_utf8(next.text)) return core::Result<core::Json>(core::fail(std::string(kNotUtf8Text)));
  auto parsed = core::parse_json(next.text);
  if (!parsed) return core::Result<core::Json>(core::fail(std::string(kInvalidAnswerText)));
  return core::Result<core::Json>(std::move(*parsed));
}

core::Result<core::Json> read_json_line(LineReader& reader, std::chrono::milliseconds limit) {
  return *read_json_line(reader, limit, nullptr);
}

void send_harness_cancel(platform::DuplexChild& child, LineReader& reader, std::string_view request_id,
                         std::chrono::milliseconds limit) {
  // One deadline spans both steps: if the write takes 1 s of a 4 s limit, the read gets the
  // remaining 3 s. A failed write skips the read.
  const core::Deadline deadline(limit);
  const CancelFrame cancel{.request_id = std::string(request_id)};
  if (!write_json_line(child, worker_frame_json(cancel), limit)) return;
  (void)read_json_line(reader, deadline.left());
}

core::Result<void> measure_json_value(const core::Json& value, JsonSizeBudget& budget) {
  const std::uint64_t bytes = core::json_byte_count(value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  // Subtracting from the limit avoids overflow in the sum and needs count to be at most limit.
  // With limit 100 and count 90, 10 bytes fit and 11 fail, leaving count at 90.
  if (bytes > budget.limit - budget.count) return core::fail(std::string(kOversizeText));
  budget.count += bytes;
  return {};
}

core::Result<void> measure_json_string(std::string_view text, JsonSizeBudget& budget) {
  std::uint64_t bytes = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
      bytes += 2;
    } else if (byte < 0x20) {
      bytes += 6;
    } else {
      bytes += 1;
    }
    // Checked per character so an oversized text stops early; the check after the loop is the one
    // that covers an empty text.
    if (bytes > budget.limit - budget.count) return core::fail(std::string(kOversizeText));
  }
  if (bytes > budget.limit - budget.count) return core::fail(std::string(kOversizeText));
  budget.count += bytes;
  return {};
}

}  // namespace velmora::harness
