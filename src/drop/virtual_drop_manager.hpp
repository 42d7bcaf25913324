#pragma once
// Virtual drops: files a drag offers only as contents (a file group
// descriptor naming them and FileContents items giving their bytes). The drop
// handler never reads them itself; it hands the data object to the one
// VirtualDropManager of the application, which queues it as a job for its
// worker thread. The worker saves the files into a folder of the job's own
// (virtual_file_reader.hpp), reports every step as status events and, once
// done, a `native-drop` event of the saved paths. A completion thread
// retires finished jobs, a watchdog times out jobs whose source stops
// answering (and then pauses virtual drops until restart: a call blocked in
// the source cannot be taken back), and cancel() ends a job at its next
// check.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "drop/drop_data.hpp"
#include "drop/drop_payload.hpp"
#include "drop/virtual_drop_job.hpp"
#include "shell/app_handle.hpp"

namespace velmora::drop {

inline constexpr std::size_t kVirtualDropQueueCapacity = 4;
inline constexpr std::size_t kMaxPendingVirtualDrops = 4;
inline constexpr std::string_view kVirtualDropsFolder = "virtual-drops";

class VirtualDropManager final : public VirtualDropJobHost {
 public:
  // Makes the drops root (errors ignored) and starts the three threads.
  VirtualDropManager(shell::AppHandle app, std::filesystem::path drops_root, VirtualDropLimits limits = {});
  ~VirtualDropManager();
  VirtualDropManager(const VirtualDropManager&) = delete;
  VirtualDropManager& operator=(const VirtualDropManager&) = delete;

  // Queues a virtual drop; the job id, or the refusal's text (a failed
  // status names the job and the reason, except when the worker is gone).
  core::Result<std::string> enqueue(std::shared_ptr<DropData> data, std::string source, std::vector<std::string> formats,
                                    std::optional<DropPoint> drop_position);
  // Sets the job's cancel flag; "virtual drop job not found: ID" when it is
  // not queued or running.
  core::Result<void> cancel(std::string_view job_id);
  // Ends the threads: the queues close, a call blocked in a source is
  // cancelled, the worker finishes its job. Idempotent.
  void stop();

  const std::filesystem::path& drops_root() const { return drops_root_; }
  bool paused() const { return paused_.load(); }
  std::size_t pending() const { return pending_.load(); }

  // ---- what the worker's reader uses (VirtualDropJobHost) ----
  const VirtualDropLimits& limits() const { return limits_; }
  std::int64_t now_millis() const override;
  const platform::KeptFromChildren& kept() const override;
  bool has_outcome(const std::string& job_id) const override;
  void record_outcome(const std::string& job_id, VirtualDropOutcome outcome) override;
  void send_completion(const std::string& job_id, VirtualDropOutcome outcome) override;
  void emit_status(const VirtualDropStatus& status) const override;
  void emit_progress(const VirtualDropJob& job, VirtualDropState state, const std::string& file_name,
                     std::uint64_t loaded, std::optional<std::uint64_t> total) const override;
  void emit_native_drop(const VirtualDropJob& job, const std::vector<std::string>& paths) const override;
  void finish_job(const VirtualDropJob& job, VirtualDropState state, VirtualDropOutcome outcome,
                  std::string message) override;
  std::optional<VirtualFileFailure> check_job_deadlines(const VirtualDropJob& job,
                                                        const ActivityClock& clock) const override;

 private:
  struct Current {
    std::string job_id;
    std::filesystem::path job_folder;
    std::chrono::steady_clock::time_point started;
    ActivityClock clock;
    CancelFlag cancel;
    std::shared_ptr<DropData> data;
  };

  std::string make_job_id();
  void refuse(const std::string& job_id, const std::string& source, const std::optional<DropPoint>& position,
              std::string message) const;
  void unregister(const std::string& job_id);
  void run_worker();
  void run_completion();
  void run_watchdog();
  void watch_once();

  shell::AppHandle app_;
  std::filesystem::path drops_root_;
  VirtualDropLimits limits_;

  std::atomic<std::size_t> pending_{0};
  std::atomic<std::int64_t> worker_thread_id_{0};
  std::atomic<bool> paused_{false};

  mutable std::mutex current_mutex_;
  std::optional<Current> current_;
  mutable std::mutex active_mutex_;
  std::map<std::string, CancelFlag, std::less<>> active_;
  mutable std::mutex outcomes_mutex_;
  std::map<std::string, VirtualDropOutcome, std::less<>> outcomes_;

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<VirtualDropJob> jobs_;
  std::size_t reserved_ = 0;  // places taken by jobs whose queued status is being sent
  bool jobs_closed_ = false;
  bool worker_running_ = false;
  std::deque<std::pair<std::string, VirtualDropOutcome>> completions_;
  bool completions_closed_ = false;
  bool watchdog_stopped_ = false;

  std::vector<std::thread> threads_;
};

// The application's one manager, made (with its threads) on first use under
// local data's "virtual-drops" folder. Tests may put one of their own in
// first with `install_virtual_drop_manager`.
std::shared_ptr<VirtualDropManager> virtual_drop_manager(const shell::AppHandle& app);
// The manager if one was made, else null (cancel never makes one).
std::shared_ptr<VirtualDropManager> existing_virtual_drop_manager(const shell::AppHandle& app);
core::Result<void> install_virtual_drop_manager(const shell::AppHandle& app, std::shared_ptr<VirtualDropManager> manager);
// Stops the application's manager, if any (at shutdown).
void stop_virtual_drop_manager(const shell::AppHandle& app);

// The command: "virtual drop dispatcher is not initialized" before a manager
// exists.
core::Result<void> cancel_virtual_drop(const shell::AppHandle& app, const std::string& job_id);

}  // namespace velmora::drop
