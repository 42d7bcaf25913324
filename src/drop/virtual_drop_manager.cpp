/*
 * Runs virtual drop jobs one after another on a worker thread, with a second thread that retires
 * finished jobs and a watchdog for a worker that hangs. enqueue registers a job, announces it and
 * queues it; the worker publishes it in current_ and passes it to read_virtual_drop_files, which
 * reports back through the host methods. queue_mutex_ guards the queues and closing flags,
 * active_mutex_ the cancel flags, current_mutex_ the running job and outcomes_mutex_ the results.
 * The free functions at the end keep one manager per application.
 */
#include "drop/virtual_drop_manager.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/text_format.hpp"
#include "drop/virtual_file_reader.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::drop {
namespace {

using core::format_text;
using core::hex_digits;
using core::join_texts;

constexpr std::string_view kPausedMessage =
    "virtual drops are paused after an uncancellable COM timeout; restart the app";

// The process-wide sequence of job ids, refused drops included.
std::atomic<std::uint64_t> next_job_sequence{1};

// Runs `body` on a thread named `name` with its own 2 MiB stack.
std::thread named_thread(const char* name, std::function<void()> body) {
  // Linux allows 15 characters and a terminator in a thread name and refuses longer ones, hence
  // the cut. The worker and the completion thread both show up as "virtual-drop-co", the watchdog
  // as "virtual-drop-wa".
  return std::thread([name, body = std::move(body)] {
    (void)pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
    body();
  });
}

// Reading and writing share the progress event, so a listener has to look at the payload's status
// to tell them apart.
std::string_view state_event(VirtualDropState state) {
  switch (state) {
    case VirtualDropState::queued: return "virtual-drop://queued";
    case VirtualDropState::inspecting: return "virtual-drop://metadata";
    case VirtualDropState::reading:
    case VirtualDropState::writing: return "virtual-drop://progress";
    case VirtualDropState::completed: return "virtual-drop://completed";
    case VirtualDropState::failed: return "virtual-drop://failed";
    case VirtualDropState::cancelled: return "virtual-drop://cancelled";
    case VirtualDropState::timed_out: return "virtual-drop://timed-out";
  }
  return "virtual-drop://status";
}

// Best effort: a folder that is already gone or cannot be removed is not reported.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The application's one manager and the lock its creation is made under.
struct VirtualDropService {
  std::mutex mutex;
  std::shared_ptr<VirtualDropManager> manager;
};

VirtualDropService& service_of(const shell::AppHandle& app) {
  if (auto* found = app.try_state<VirtualDropService>()) return *found;
  (void)app.manage(std::make_unique<VirtualDropService>());  // a concurrent first use may win: either is fine
  // Looked up again after manage, so that callers racing on first use end up with the same service
  // and the same mutex.
  return *app.try_state<VirtualDropService>();
}

std::filesystem::path drops_root_of(const shell::AppHandle& app) {
  if (auto local = shell::local_data_folder(app)) return *local / kVirtualDropsFolder;
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / "velmora" / kVirtualDropsFolder;
}

}  // namespace

VirtualDropManager::VirtualDropManager(shell::AppHandle app, std::filesystem::path drops_root, VirtualDropLimits limits)
    : app_(app), drops_root_(std::move(drops_root)), limits_(limits) {
  std::error_code ignored;
  std::filesystem::create_directories(drops_root_, ignored);
  // Set before the worker starts, because enqueue refuses jobs while it is false.
  worker_running_ = true;
  // The worker must stay the first entry: stop() joins threads_[0] ahead of the others.
  threads_.push_back(named_thread("virtual-drop-com-worker", [this] { run_worker(); }));
  threads_.push_back(named_thread("virtual-drop-completion", [this] { run_completion(); }));
  threads_.push_back(named_thread("virtual-drop-watchdog", [this] { run_watchdog(); }));
}

VirtualDropManager::~VirtualDropManager() { stop(); }

// Closes in stages: no new jobs, then the worker, then the completion queue. Calling it again does
// no harm once the threads are joined, which the destructor relies on after an explicit stop. Jobs
// that had not started end without a status event.
void VirtualDropManager::stop() {
  std::deque<VirtualDropJob> unstarted;  // dropped unread: the app is going away
  {
    std::lock_guard lock(queue_mutex_);
    jobs_closed_ = true;
    watchdog_stopped_ = true;
    unstarted.swap(jobs_);
  }
  queue_changed_.notify_all();
  // A worker blocked in a source would hold the join forever.
  std::shared_ptr<DropData> blocked;
  {
    std::lock_guard lock(current_mutex_);
    if (current_) {
      current_->cancel->store(true);
      // A share of the data object is taken under the lock and the call made after it, so a slow
      // cancel does not hold up current_mutex_.
      blocked = current_->data;
    }
  }
  if (blocked) (void)blocked->cancel_blocked_call();
  // The worker is joined before completions close, so the completion of its last job is still
  // accepted and the completion thread can drain it.
  if (!threads_.empty() && threads_[0].joinable()) threads_[0].join();
  {
    std::lock_guard lock(queue_mutex_);
    completions_closed_ = true;
  }
  queue_changed_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::int64_t VirtualDropManager::now_millis() const { return app_.clock().now_unix_millis(); }

const platform::KeptFromChildren& VirtualDropManager::kept() const { return app_.process_tree().kept(); }

// The sequence number keeps ids apart within one millisecond, as in vd-1700000000000-7 and
// vd-1700000000000-8. The id also names the job's folder.
std::string VirtualDropManager::make_job_id() {
  return format_text("vd-{}-{}", now_millis(), next_job_sequence.fetch_add(1));
}

// Sends the same payload twice, first under the event of its state and then under the general
// status event; a listener on both sees each change twice.
void VirtualDropManager::emit_status(const VirtualDropStatus& status) const {
  core::Json value = virtual_drop_status_value(status);
  (void)app_.emit(state_event(status.status), value);
  (void)app_.emit("virtual-drop://status", std::move(value));
}

// Sends a failed status and nothing else. The job is not registered at this point, so there is no
// outcome to record and no pending count to give back.
void VirtualDropManager::refuse(const std::string& job_id, const std::string& source,
                                const std::optional<DropPoint>& position, std::string message) const {
  emit_status(make_status(job_id, VirtualDropState::failed, std::move(message), source, position));
}

// Returns the job id once the job is queued, not once it is done; later results arrive as status
// events. Except when the worker is closed, a refusal also sends a failed status under an id of
// its own, so the page hears of it as well as the caller.
core::Result<std::string> VirtualDropManager::enqueue(std::shared_ptr<DropData> data, std::string source,
                                                      std::vector<std::string> formats,
                                                      std::optional<DropPoint> drop_position) {
  if (paused_.load()) {
    refuse(make_job_id(), source, drop_position, std::string(kPausedMessage));
    return core::fail("virtual drops paused after COM timeout");
  }
  // pending_ counts registered jobs, including the one being read, whereas the capacity test
  // further down counts just those waiting in the queue.
  if (const std::size_t pending = pending_.load(); pending >= kMaxPendingVirtualDrops) {
    refuse(make_job_id(), source, drop_position,
           format_text("too many pending virtual drops: {} >= {}", pending, kMaxPendingVirtualDrops));
    return core::fail("virtual drop queue is full");
  }
  const std::string job_id = make_job_id();
  // The data object goes to the worker whole: nothing to marshal in-process.
  log_virtual_drop(job_id, format_text("marshal duration=0ms HRESULT=0x{} formats={}", hex_digits(0, 8), join_texts(formats, ",")));
  if (!data) {
    refuse(job_id, source, drop_position, format_text("failed to marshal IDataObject: HRESULT=0x{}", hex_digits(0x80004003u, 8)));
    return core::fail(format_text("CoMarshalInterThreadInterfaceInStream failed: HRESULT=0x{}", hex_digits(0x80004003u, 8)));
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(active_mutex_);
    // Registered before the queued status goes out, so a listener that cancels on that status
    // finds the job.
    active_.insert_or_assign(job_id, cancel);
  }
  pending_.fetch_add(1);
  VirtualDropJob job{.job_id = job_id,
                     .job_folder = drops_root_ / job_id,
                     .source = source,
                     .formats = std::move(formats),
                     .created = app_.clock().now_monotonic(),
                     .cancel = cancel,
                     .data = std::move(data),
                     .drop_position = drop_position};
  // A place in the queue is taken first and the job put in after its queued
  // status is out, so the worker's statuses never come before it.
  enum class Sent { ok, full, closed } sent = Sent::ok;
  {
    std::lock_guard lock(queue_mutex_);
    if (jobs_closed_ || !worker_running_) {
      // Sent::closed covers both a manager that is stopping and a worker that has already left its
      // loop.
      sent = Sent::closed;
    } else if (jobs_.size() + reserved_ >= kVirtualDropQueueCapacity) {
      sent = Sent::full;
    } else {
      // The reservation holds the place while the lock is released for the status. With 3 jobs
      // queued and 1 reserved, another caller counts 4 places taken.
      ++reserved_;
    }
  }
  if (sent == Sent::ok) {
    emit_status(make_status(job_id, VirtualDropState::queued, "queued virtual web image import", source, drop_position));
    {
      std::lock_guard lock(queue_mutex_);
      // The reservation becomes a queue entry under one lock, so no other caller sees the place as
      // free in between.
      --reserved_;
      jobs_.push_back(std::move(job));
    }
    // The worker, the completion thread and the watchdog wait on this one condition variable.
    // Waking a single thread could pick one whose condition is still false and leave the job lying
    // until a timeout.
    queue_changed_.notify_all();
    return job_id;
  }
  // Takes back the registration and the pending count from above; without it a refused job would
  // use up a pending place for good.
  unregister(job_id);
  if (sent == Sent::closed) return core::fail("virtual drop COM worker is not available");
  refuse(job_id, source, drop_position, "virtual drop queue is full");
  return core::fail("virtual drop queue is full");
}

// May be called twice for one job, by the watchdog and by the completion thread. Erasing the entry
// decides which call lowers the count, so it drops by one per job.
void VirtualDropManager::unregister(const std::string& job_id) {
  bool was_there = false;
  {
    std::lock_guard lock(active_mutex_);
    was_there = active_.erase(job_id) > 0;
  }
  if (!was_there) return;
  std::size_t pending = pending_.load();
  // A failed exchange reloads pending, so the loop retries with the current count and stops at 0
  // instead of wrapping.
  while (pending > 0 && !pending_.compare_exchange_weak(pending, pending - 1)) {
  }
}

// Raises the job's flag and returns; success does not mean the job has ended. The flag is seen
// when check_job_deadlines next runs for the job, so a waiting job keeps its place until then. A
// job that was already unregistered is reported as not found.
core::Result<void> VirtualDropManager::cancel(std::string_view job_id) {
  CancelFlag flag;
  {
    std::lock_guard lock(active_mutex_);
    if (auto found = active_.find(job_id); found != active_.end()) flag = found->second;
  }
  if (!flag) return core::fail(format_text("virtual drop job not found: {}", job_id));
  flag->store(true);
  log_virtual_drop(job_id, "cancel requested by UI");
  return {};
}

bool VirtualDropManager::has_outcome(const std::string& job_id) const {
  std::lock_guard lock(outcomes_mutex_);
  return outcomes_.contains(job_id);
}

// A later outcome for the same job replaces the earlier one.
void VirtualDropManager::record_outcome(const std::string& job_id, VirtualDropOutcome outcome) {
  std::lock_guard lock(outcomes_mutex_);
  outcomes_.insert_or_assign(job_id, outcome);
}

void VirtualDropManager::send_completion(const std::string& job_id, VirtualDropOutcome outcome) {
  {
    std::lock_guard lock(queue_mutex_);
    // Once stop() has closed the queue, the completion is dropped silently.
    if (completions_closed_) return;
    completions_.emplace_back(job_id, outcome);
  }
  queue_changed_.notify_all();
}

void VirtualDropManager::emit_progress(const VirtualDropJob& job, VirtualDropState state, const std::string& file_name,
                                       std::uint64_t loaded, std::optional<std::uint64_t> total) const {
  std::optional<double> progress;
  // An unknown or zero total leaves progress unset, which also avoids a division by zero. 50 of
  // 200 bytes gives 0.25; 300 of 200, when a source sends more than it declared, is capped at 1.0.
  if (total && *total != 0) progress = std::min(1.0, static_cast<double>(loaded) / static_cast<double>(*total));
  auto status = make_status(job.job_id, state, std::nullopt, job.source, job.drop_position);
  status.file_name = file_name;
  status.loaded = loaded;
  status.total = total;
  status.progress = progress;
  emit_status(status);
}

// Hands over the finished files' paths; images and texts go out as empty lists, since a virtual
// drop yields just paths here.
void VirtualDropManager::emit_native_drop(const VirtualDropJob& job, const std::vector<std::string>& paths) const {
  core::Json value = core::Json::object();
  value["source"] = job.source;
  value["paths"] = paths;
  value["web_images"] = core::Json::array();
  value["texts"] = core::Json::array();
  value["drop_position"] =
      job.drop_position ? core::Json::array({job.drop_position->first, job.drop_position->second}) : core::Json(nullptr);
  (void)app_.emit("native-drop", std::move(value));
}

void VirtualDropManager::finish_job(const VirtualDropJob& job, VirtualDropState state, VirtualDropOutcome outcome,
                                    std::string message) {
  // The outcome is recorded first so the watchdog leaves the job alone from here on. The
  // completion goes last because it leads to unregister, after which the id can no longer be
  // cancelled.
  record_outcome(job.job_id, outcome);
  emit_status(make_status(job.job_id, state, std::move(message), job.source, job.drop_position));
  send_completion(job.job_id, outcome);
}

// Returns nothing while the job may go on. Cancellation is tested first, so a job whose flag the
// watchdog raised is reported here as cancelled, although its recorded outcome is TimedOut.
std::optional<VirtualFileFailure> VirtualDropManager::check_job_deadlines(const VirtualDropJob& job,
                                                                         const ActivityClock& clock) const {
  using Kind = VirtualFileFailure::Kind;
  if (job.cancel->load()) return VirtualFileFailure{Kind::Cancelled, "virtual drop cancelled"};
  // Counted from enqueue, so time spent waiting in the queue uses up the total limit.
  if (app_.clock().now_monotonic() - job.created > limits_.total_timeout) {
    return VirtualFileFailure{Kind::TimedOut, "virtual drop total timeout"};
  }
  // The activity clock is wall time and may be set back; a negative idle time counts as 0. With
  // the default limit, 15000 ms idle still passes and 15001 does not.
  const std::int64_t idle = std::max<std::int64_t>(0, now_millis() - clock->load());
  if (idle > limits_.idle_timeout.count()) {
    return VirtualFileFailure{Kind::TimedOut, format_text("virtual drop idle timeout after {}ms", idle)};
  }
  return std::nullopt;
}

// Takes jobs in the order they were queued and reads one at a time. It leaves the loop when the
// queue is both closed and empty.
void VirtualDropManager::run_worker() {
  worker_thread_id_.store(static_cast<std::int64_t>(::syscall(SYS_gettid)));
  log_virtual_drop("", format_text("COM worker started thread_id={} ole_hr=0x{}", worker_thread_id_.load(), hex_digits(0, 8)));
  while (true) {
    std::optional<VirtualDropJob> job;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait_for(lock, limits_.worker_wait, [this] { return !jobs_.empty() || jobs_closed_; });
      if (jobs_.empty()) {
        if (jobs_closed_) {
          // Cleared under queue_mutex_, the lock enqueue holds when it reads this flag.
          worker_running_ = false;
          return;
        }
        continue;
      }
      job.emplace(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    // Started at pickup, so waiting in the queue does not count as idle time.
    auto clock = std::make_shared<std::atomic<std::int64_t>>(now_millis());
    {
      std::lock_guard lock(current_mutex_);
      // Must come before the job is moved into the reader below. The slot shares the clock, the
      // cancel flag and the data object, through which the watchdog and stop() reach a job while
      // the worker is blocked in it.
      current_ = Current{job->job_id, job->job_folder, app_.clock().now_monotonic(), clock, job->cancel, job->data};
    }
    // Runs without current_mutex_; holding it here would block the watchdog for exactly as long as
    // the job hangs.
    read_virtual_drop_files(*this, std::move(*job), clock);
    std::lock_guard lock(current_mutex_);
    // Ends the watch on this job and gives up the slot's share of its data object.
    current_.reset();
  }
}

void VirtualDropManager::run_completion() {
  while (true) {
    std::pair<std::string, VirtualDropOutcome> done;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [this] { return !completions_.empty() || completions_closed_; });
      // Closing alone does not end the thread: completions already queued are worked off first.
      if (completions_.empty()) return;
      done = std::move(completions_.front());
      completions_.pop_front();
    }
    unregister(done.first);
    log_virtual_drop(done.first, format_text("terminal state from worker: {}", outcome_name(done.second)));
  }
}

void VirtualDropManager::run_watchdog() {
  while (true) {
    {
      std::unique_lock lock(queue_mutex_);
      // wait_for returns the predicate's value, so true means stop() was called and false means a
      // period has passed without it.
      if (queue_changed_.wait_for(lock, limits_.watchdog_period, [this] { return watchdog_stopped_; })) return;
    }
    watch_once();
  }
}

// Steps in when the reader itself is stuck and cannot reach check_job_deadlines. It does the
// ending of the job in the worker's place: cancel flag, outcome, folder, registration and status.
void VirtualDropManager::watch_once() {
  std::optional<Current> slot;
  {
    std::lock_guard lock(current_mutex_);
    // Works on a copy, so the lock is not held during the calls below and the data object stays
    // alive even if the worker clears the slot meanwhile.
    slot = current_;
  }
  // A job with an outcome is finished or was timed out by an earlier pass, so it is not timed out
  // twice.
  if (!slot || has_outcome(slot->job_id)) return;
  // Counted from pickup, unlike check_job_deadlines. With the default limits, a job that waited 50
  // s and ran for 20 s is over the total there (70 s) but not here.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(app_.clock().now_monotonic() - slot->started).count();
  const std::int64_t idle = std::max<std::int64_t>(0, now_millis() - slot->clock->load());
  const bool over_total = elapsed > limits_.total_timeout.count();
  if (!over_total && idle <= limits_.idle_timeout.count()) return;
  slot->cancel->store(true);
  record_outcome(slot->job_id, VirtualDropOutcome::TimedOut);
  const std::string reason =
      over_total ? format_text("total timeout after {}ms", elapsed) : format_text("idle timeout after {}ms", idle);
  const std::int64_t worker = worker_thread_id_.load();
  // 0xFFFFFFFF is logged when no worker id has been stored yet; the cancel call is then not made.
  const std::uint32_t cancelled = worker != 0 ? static_cast<std::uint32_t>(slot->data->cancel_blocked_call()) : 0xFFFFFFFFu;
  log_virtual_drop(slot->job_id, format_text("watchdog timed out job reason={} worker_thread_id={} CoCancelCall=0x{}", reason,
                                worker, hex_digits(cancelled, 8)));
  remove_folder(slot->job_folder);
  // Done here because the worker may not come back to send a completion. If it does, that second
  // unregister finds no entry and changes nothing.
  unregister(slot->job_id);
  // Makes enqueue refuse new drops from now on. Jobs already queued stay there, and the worker
  // takes them up if the blocked call returns.
  paused_.store(true);
  // The slot does not hold the job's source or drop position, so both are null in this status.
  emit_status(make_status(slot->job_id, VirtualDropState::timed_out,
                          reason + "; virtual drops are paused until restart if the COM stream does not return",
                          std::nullopt, std::nullopt));
}

// Creates the manager on first use, which starts its threads. The service's lock makes concurrent
// first callers share one.
std::shared_ptr<VirtualDropManager> virtual_drop_manager(const shell::AppHandle& app) {
  auto& service = service_of(app);
  std::lock_guard lock(service.mutex);
  if (!service.manager) service.manager = std::make_shared<VirtualDropManager>(app, drops_root_of(app));
  return service.manager;
}

// Returns null where no manager was made, so that stopping or cancelling does not start one.
std::shared_ptr<VirtualDropManager> existing_virtual_drop_manager(const shell::AppHandle& app) {
  auto* service = app.try_state<VirtualDropService>();
  if (!service) return nullptr;
  std::lock_guard lock(service->mutex);
  return service->manager;
}

// Has to run before the first virtual_drop_manager call, which would otherwise have made a manager
// already; an existing one is kept and an error returned.
core::Result<void> install_virtual_drop_manager(const shell::AppHandle& app, std::shared_ptr<VirtualDropManager> manager) {
  auto& service = service_of(app);
  std::lock_guard lock(service.mutex);
  if (service.manager) return core::fail("a virtual drop manager exists already");
  service.manager = std::move(manager);
  return {};
}

// The stopped manager stays in the service, so later callers get it again and its enqueue turns
// their drops away.
void stop_virtual_drop_manager(const shell::AppHandle& app) {
  if (auto manager = existing_virtual_drop_manager(app)) manager->stop();
}

core::Result<void> cancel_virtual_drop(const shell::AppHandle& app, const std::string& job_id) {
  auto manager = existing_virtual_drop_manager(app);
  // Without a manager no job can have been queued, so there is nothing to cancel.
  if (!manager) return core::fail("virtual drop dispatcher is not initialized");
  return manager->cancel(job_id);
}

}  // namespace velmora::drop
