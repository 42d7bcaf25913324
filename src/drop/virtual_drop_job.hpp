#pragma once
// One virtual drop job as its reader (virtual_file_reader.hpp) and the
// manager that runs it (virtual_drop_manager.hpp) both see it: the job, its
// time limits, states and status events, and what the reader reports to and
// asks of whoever runs it (VirtualDropJobHost). Both build on this header,
// so the reader never includes the manager that calls it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "drop/drop_data.hpp"
#include "drop/drop_payload.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::drop {

// The time limits of a job; tests shorten them.
struct VirtualDropLimits {
  std::chrono::milliseconds total_timeout{60'000};
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds watchdog_period{1'000};
  std::chrono::milliseconds worker_wait{50};
};

enum class VirtualDropState { queued, inspecting, reading, writing, completed, failed, cancelled, timed_out };
enum class VirtualDropOutcome { Completed, Failed, Cancelled, TimedOut };

std::string_view state_name(VirtualDropState state);
std::string_view outcome_name(VirtualDropOutcome outcome);

// The payload of `virtual-drop://status` and of the per-state events.
struct VirtualDropStatus {
  std::string job_id;
  VirtualDropState status = VirtualDropState::queued;
  std::optional<std::string> file_name;
  std::uint64_t loaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<double> progress;
  std::optional<std::string> message;
  std::optional<std::string> path;
  std::vector<std::string> paths;
  std::optional<std::string> source;
  std::optional<DropPoint> drop_position;
};
core::Json virtual_drop_status_value(const VirtualDropStatus& status);
std::string virtual_drop_status_json(const VirtualDropStatus& status);
// A status with only these filled: nothing loaded, no file, no paths.
VirtualDropStatus make_status(std::string job_id, VirtualDropState state, std::optional<std::string> message,
                              std::optional<std::string> source, std::optional<DropPoint> drop_position);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
// Wall-clock milliseconds of a job's last progress, shared with the watchdog.
using ActivityClock = std::shared_ptr<std::atomic<std::int64_t>>;

struct VirtualDropJob {
  std::string job_id;
  std::filesystem::path job_folder;
  std::string source;
  std::vector<std::string> formats;
  std::chrono::steady_clock::time_point created;
  CancelFlag cancel;
  std::shared_ptr<DropData> data;  // handed over whole; only the worker reads it
  std::optional<DropPoint> drop_position;
};

struct VirtualFileFailure {
  enum class Kind { Failed, Cancelled, TimedOut } kind = Kind::Failed;
  std::string message;
};

// What the reader of a job reports to and asks of the one running it (the
// VirtualDropManager).
class VirtualDropJobHost {
 public:
  virtual ~VirtualDropJobHost() = default;

  virtual std::int64_t now_millis() const = 0;
  // What the process tree keeps from children: a file a drop names
  // (TYMED_FILE) that lies there is never copied.
  virtual const platform::KeptFromChildren& kept() const = 0;
  virtual bool has_outcome(const std::string& job_id) const = 0;
  virtual void record_outcome(const std::string& job_id, VirtualDropOutcome outcome) = 0;
  virtual void send_completion(const std::string& job_id, VirtualDropOutcome outcome) = 0;
  virtual void emit_status(const VirtualDropStatus& status) const = 0;
  virtual void emit_progress(const VirtualDropJob& job, VirtualDropState state, const std::string& file_name,
                             std::uint64_t loaded, std::optional<std::uint64_t> total) const = 0;
  virtual void emit_native_drop(const VirtualDropJob& job, const std::vector<std::string>& paths) const = 0;
  // Ends a job that did not complete: outcome, status, completion queue.
  virtual void finish_job(const VirtualDropJob& job, VirtualDropState state, VirtualDropOutcome outcome,
                          std::string message) = 0;
  // Cancelled, then the total time since queued, then the idle time.
  virtual std::optional<VirtualFileFailure> check_job_deadlines(const VirtualDropJob& job,
                                                                const ActivityClock& clock) const = 0;
};

// One line of a job's log on stderr ("" for the worker's own lines).
void log_virtual_drop(std::string_view job_id, std::string_view text);

}  // namespace velmora::drop
