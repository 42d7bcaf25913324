#pragma once
// The line channel to a harness process: one compact JSON value per line in
// each direction, written with keys in ascending byte order. Both directions
// are bounded: a write gives up at its time limit or the stop, a read caps
// its line at kMaxHarnessLine and keeps its deadline while bytes arrive, so
// a process that stops reading or streams one endless line can neither hang
// its caller nor fill memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::platform {
class DuplexChild;
}

namespace velmora::harness {

class LocalOperationTracker;

inline constexpr std::string_view kTimedOutText = "Zandel 响应超时";
inline constexpr std::string_view kExitedText = "Zandel 已退出";
inline constexpr std::string_view kInvalidAnswerText = "Zandel 返回了无效响应";
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
inline constexpr std::size_t kLineReaderBuffer = 8192;
// The longest line a harness process may write, its line feed included.
inline constexpr std::size_t kMaxHarnessLine = 2'097'152;
inline constexpr std::chrono::milliseconds kCancelTimeLimit{4000};

// The buffered reader over one process's standard output. A line that has
// only partly arrived when a wait ends stays here and begins the next line.
// Each byte is searched for the line feed once.
class LineReader {
 public:
  // `max_line`: the most bytes a line may take, its line feed included; a
  // longer one is `too_long` as soon as that is known, without holding more.
  // `exit_fd` (-1: none) becomes readable when the writer has ended: what
  // it wrote before is still read, then the reader reports `ended` even
  // while something the writer left behind holds the output open.
  explicit LineReader(int fd, std::size_t max_line = kMaxHarnessLine, int exit_fd = -1)
      : fd_(fd), exit_fd_(exit_fd), max_line_(max_line) {}
  // Over a child's output, which ends when the child does.
  explicit LineReader(const platform::DuplexChild& child, std::size_t max_line = kMaxHarnessLine);

  enum class Outcome { line, ended, timed_out, stopped, failed, too_long };
  struct Next {
    Outcome outcome;
    std::string text;           // the line (CR LF or LF cut), or the failure's text
    bool unterminated = false;  // the output ended in this line, before a line feed
  };
  // Waits at most `limit` for the next line, also while bytes keep coming;
  // a raised `stop` wins over a line that is ready at the same moment. With
  // a limit of zero it takes what is ready now.
  Next next_line(std::chrono::milliseconds limit, const LocalOperationTracker* stop = nullptr);

 private:
  std::optional<Next> take_line();

  int fd_;
  int exit_fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t begin_ = 0;    // where the unread part of buffer_ starts
  std::size_t scanned_ = 0;  // buffer_[begin_, scanned_) holds no line feed
  bool ended_ = false;
  bool exited_ = false;  // exit_fd_ has fired: only what is ready now is read
};

// The value as it goes on a line: compact, keys ascending, then a line feed.
std::string json_line_text(const core::Json& value);
// Writes the value as one line within `limit`, giving up at the stop.
// Nothing when the stop came first; kTimedOutText when the process took no
// input for `limit`; the system's text when its input has closed.
std::optional<core::Result<void>> write_json_line(platform::DuplexChild& child, const core::Json& value,
                                                  std::chrono::milliseconds limit, const LocalOperationTracker* stop);
// The same where no stop applies.
core::Result<void> write_json_line(platform::DuplexChild& child, const core::Json& value,
                                   std::chrono::milliseconds limit);

// The next line as one JSON value; the texts above on failure. Nothing when
// `stop` was raised first.
std::optional<core::Result<core::Json>> read_json_line(LineReader& reader, std::chrono::milliseconds limit,
                                                       const LocalOperationTracker* stop);
core::Result<core::Json> read_json_line(LineReader& reader, std::chrono::milliseconds limit);

// Asks the process to cancel `request_id` ({"requestId","type":"cancel"}) and
// waits for one answer, all within `limit`; every outcome is ignored.
void send_harness_cancel(platform::DuplexChild& child, LineReader& reader, std::string_view request_id,
                         std::chrono::milliseconds limit = kCancelTimeLimit);

// The size budget of a message before it is written: `count` never exceeds
// `limit`, and a measurement that would pass it fails.
struct JsonSizeBudget {
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
};
inline constexpr std::string_view kOversizeText = "Zandel 数据超过大小限制；不会重试";
inline constexpr std::uint64_t kProviderReplyLimit = 4 * 1024 * 1024 - 512;

core::Result<void> measure_json_value(const core::Json& value, JsonSizeBudget& budget);
core::Result<void> measure_json_string(std::string_view text, JsonSizeBudget& budget);

}  // namespace velmora::harness
