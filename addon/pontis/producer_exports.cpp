// The producer's JavaScript face (createProducer, producerCommand,
// closeProducer) and its two threads: the producer thread runs the flat
// client interface and performs queued operations in order; the poll thread
// hands each received activity record over. Results reach JavaScript as
// Deliveries through a thread-safe function. Lock order: emit_mutex before
// queue_mutex and before client_mutex; the last two are never held together.
#include <uv.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "pontis-client/pontis_client.h"
#include "pontis/exports.hpp"
#include "pontis/node_values.hpp"

namespace zandel_pontis::node {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a native producer for JavaScript: commands are checked on the main thread, turned into jobs
// with a deadline and a promise, and queued for the producer thread. That thread performs them,
// parks acquires until the receiver has granted or returned something, and sends every result back
// as a delivery that settles the promise on the main thread. A poll thread passes received records
// through a single slot, which the producer thread must empty before the next poll. Shutdown
// starts with cancellation and runs in a fixed order: stop polling, fail what is left, close the
// client, deliver the closed event, and last join the thread and free the handles on the main
// thread.
enum JobKind : std::uint32_t { acquire = 0, upload = 1, submit = 2, discard = 3, control = 4 };
// The values of message, error and closed also index the event names in dispatch, so both have to
// change together.
enum DeliveryKind : std::uint32_t { ready = 0, completion = 1, message = 2, error = 3, closed = 4 };

struct Producer;

// What a JavaScript surface handle refers to. The owner is weak, so a handle kept by JavaScript
// does not keep its producer alive.
struct Surface {
  std::weak_ptr<Producer> owner;
  zandel_pontis_surface* handle = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Claimed on the main thread when a command is queued, not when it is performed. An upload
  // returns it to 0; a submit or discard leaves it at 2 unless the job expired before it ran.
  std::atomic<std::uint32_t> state{0};  // 0 idle, 1 uploading, 2 consumed
};

struct Job {
  std::uint32_t kind = 0;
  napi_deferred deferred = nullptr;
  // Keeps the JavaScript buffer alive while the producer thread reads `pixels`. It must be deleted
  // on the main thread.
  napi_ref buffer_ref = nullptr;
  const void* pixels = nullptr;
  std::uint64_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frame_id = 0;
  // Set when a submit or discard expired before reaching the client, which lets dispatch make the
  // surface usable again.
  bool timed_out = false;
  bool latest = false;
  std::string text;
  std::shared_ptr<Surface> surface;
  Clock::time_point deadline{};
};

struct Delivery {
  std::uint32_t kind = 0;
  std::unique_ptr<Job> job;
  std::string text;
};

// Kept alive by several shared references: the JavaScript handle, the dispatcher's finalizer, the
// completion handle and the running thread. Losing the JavaScript handle therefore does not stop a
// producer.
struct Producer : std::enable_shared_from_this<Producer> {
  napi_env env = nullptr;
  napi_threadsafe_function dispatcher = nullptr;
  napi_deferred ready_deferred = nullptr;
  napi_deferred closed_deferred = nullptr;
  napi_async_cleanup_hook_handle cleanup_hook = nullptr;
  uv_async_t* completion = nullptr;
  // main_released and worker_released record which of the dispatcher's two shares have been given
  // up, so that neither is released twice.
  bool torn_down = false, main_released = false, closed_delivered = false, finished = false, worker_released = false,
       emit_disabled = false;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> thread_done{false};
  std::thread thread;
  std::thread poll_thread;
  // Guards the queue, the activity slot and the outstanding count. `wake` is waited on with this
  // mutex by both threads.
  std::mutex queue_mutex;
  // Guards the client pointer between interrupt, which may come from another thread, and run,
  // which sets it and takes it away before closing.
  std::mutex client_mutex;
  std::mutex emit_mutex;
  std::condition_variable wake;
  zandel_pontis_activity activity{};
  bool activity_ready = false;
  // False after an acquire came back empty, until a grant, a return or a discard makes another try
  // worthwhile. Like pending_acquires and surfaces, it belongs to the producer thread and needs no
  // lock.
  bool acquire_ready = true;
  std::deque<std::unique_ptr<Job>> queue;
  std::deque<std::unique_ptr<Job>> pending_acquires;
  std::map<zandel_pontis_surface*, std::shared_ptr<Surface>> surfaces;
  std::uint64_t outstanding = 0;
  std::uint32_t queue_limit = 0;
  std::uint32_t timeout_ms = 0;
  std::string endpoint;
  zandel_pontis_client* client = nullptr;

  void run();
  void poll_loop();
  void emit(std::unique_ptr<Delivery> delivery);
  void complete(std::unique_ptr<Job> job, std::string text);
  void interrupt();
  void perform(std::deque<std::unique_ptr<Job>>& batch);
  void finish_on_main();
  void abandon_setup(bool close_completion);
};

int cancelled_test(void* data) {
  return static_cast<Producer*>(data)->cancelled.load(std::memory_order_acquire) ? 1 : 0;
}

// Asks both threads to stop and can be called repeatedly and from any thread. It does not wait for
// them.
void Producer::interrupt() {
  {
    std::lock_guard lock(queue_mutex);
    // Stored under queue_mutex so that a thread that has just tested its wait condition can't miss
    // the wake-up, and so that producer_command can't queue a job afterwards.
    cancelled.store(true, std::memory_order_release);
  }
  wake.notify_all();
  std::lock_guard lock(client_mutex);
  if (client) zandel_pontis_interrupt(client);
}

// Hands a delivery to the main thread. Once the dispatcher is given up, deliveries are dropped
// silently.
void Producer::emit(std::unique_ptr<Delivery> delivery) {
  std::unique_lock lock(emit_mutex);
  for (;;) {
    if (emit_disabled || worker_released) return;
    const napi_status status = napi_call_threadsafe_function(dispatcher, delivery.get(), napi_tsfn_nonblocking);
    if (status == napi_ok) {
      // The dispatcher's queue owns the delivery now; dispatch wraps it in a unique_ptr again.
      delivery.release();
      return;
    }
    if (status == napi_queue_full) {
      // Unlocked while sleeping, so that cleanup_hook can take emit_mutex and set emit_disabled,
      // which ends this retry.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
      continue;
    }
    // A closing function must not be touched again, so its share is released only for other
    // failures.
    if (status != napi_closing) napi_release_threadsafe_function(dispatcher, napi_tsfn_release);
    worker_released = true;
    emit_disabled = true;
    delivery.reset();
    // Nothing can be reported any more, so the producer stops. Locking queue_mutex and
    // client_mutex inside follows the lock order.
    interrupt();
    return;
  }
}

// An empty text means success; any other text becomes the message of the promise's rejection.
void Producer::complete(std::unique_ptr<Job> job, std::string text) {
  auto delivery = std::make_unique<Delivery>();
  delivery->kind = DeliveryKind::completion;
  delivery->job = std::move(job);
  delivery->text = std::move(text);
  emit(std::move(delivery));
}

void Producer::poll_loop() {
  for (;;) {
    if (cancelled.load(std::memory_order_acquire)) return;
    {
      std::unique_lock lock(queue_mutex);
      // The slot holds one record, so polling pauses until run has copied the last one out. No
      // record is overwritten.
      wake.wait(lock, [&] { return cancelled.load(std::memory_order_acquire) || !activity_ready; });
      if (cancelled.load(std::memory_order_acquire)) return;
    }
    auto record = std::make_unique<zandel_pontis_activity>();
    std::memset(record.get(), 0, sizeof *record);
    std::uint8_t received = 0;
    // Reads `client` without client_mutex: run sets it before starting this thread and joins the
    // thread before taking it away.
    const int result = zandel_pontis_poll_activity(client, 100, record.get(), &received);
    // Skips plain timeouts. A grant or a return has result 0 but `received` set, and is passed on
    // because it may let a parked acquire succeed.
    if (!received && result >= 0) continue;
    {
      std::lock_guard lock(queue_mutex);
      if (cancelled.load(std::memory_order_acquire)) return;
      std::memcpy(&activity, record.get(), sizeof activity);
      activity_ready = true;
    }
    wake.notify_all();
    // A failure is the last record; run ends the producer after reading it.
    if (result < 0) return;
  }
}

// One batch in order; a failure completes the failing job with its text and
// every later one with "Native producer failed", then stops the producer.
void Producer::perform(std::deque<std::unique_ptr<Job>>& batch) {
  while (!batch.empty()) {
    std::unique_ptr<Job> job = std::move(batch.front());
    batch.pop_front();
    std::string failure;
    // After cancellation the rest of the batch is still completed one by one, so that no promise
    // stays open.
    if (cancelled.load(std::memory_order_acquire)) {
      complete(std::move(job), "Native producer closed");
      continue;
    }
    // The deadline runs from queueing, so time spent behind other jobs counts. With a timeout of
    // 2000 ms, a job stuck for 2100 ms behind an upload fails without being tried, and the
    // producer goes on.
    if (Clock::now() >= job->deadline) {
      if (job->surface && (job->kind == submit || job->kind == discard)) job->timed_out = true;
      complete(std::move(job), "Native producer operation timed out");
      continue;
    }
    switch (job->kind) {
      case acquire:
        // An acquire may have to wait for the receiver, so it is parked and later jobs overtake
        // it. Run completes it or lets it expire.
        pending_acquires.push_back(std::move(job));
        continue;
      case upload:
        if (!zandel_pontis_write_bgra_with_timeout(job->surface->handle, job->pixels, job->stride, timeout_ms))
          failure = "Native producer CPU upload failed or timed out";
        break;
      case submit: {
        const auto submit_call = job->latest ? zandel_pontis_submit_latest : zandel_pontis_submit;
        if (!submit_call(client, job->surface->handle, job->frame_id, job->text.c_str()))
          failure = "Native producer submission failed";
        else
          surfaces.erase(job->surface->handle);
        break;
      }
      case discard:
        zandel_pontis_discard(client, job->surface->handle);
        surfaces.erase(job->surface->handle);
        // The discarded surface is idle now, so a parked acquire may succeed at once.
        acquire_ready = true;
        break;
      case control:
        if (!zandel_pontis_send(client, job->text.c_str())) failure = "Native producer control send failed";
        break;
    }
    if (failure.empty()) {
      complete(std::move(job), {});
      continue;
    }
    complete(std::move(job), failure);
    while (!batch.empty()) {
      complete(std::move(batch.front()), "Native producer failed");
      batch.pop_front();
    }
    // Caught in run, which reports the text as an error event and shuts down.
    throw std::runtime_error(failure);
  }
}

// The producer thread's whole life. Each round takes the queued jobs and any record, performs the
// jobs, expires and serves parked acquires, then sleeps. The part after the catch runs for normal
// closing and for failure alike.
void Producer::run() {
  bool ready_emitted = false;
  bool poll_started = false;
  std::string error_text;
  try {
    zandel_pontis_connect_options options{nullptr, timeout_ms, this, cancelled_test};
    char buffer[512] = {};
    zandel_pontis_client* connected = zandel_pontis_connect_with_options(endpoint.c_str(), &options, buffer, sizeof buffer);
    if (!connected) throw std::runtime_error(buffer[0] ? buffer : "Native producer connection failed");
    {
      std::lock_guard lock(client_mutex);
      client = connected;
      // A close during connecting found no client to interrupt. With client_mutex held, either
      // interrupt sees the new pointer or this test sees the cancellation.
      if (cancelled.load(std::memory_order_acquire)) zandel_pontis_interrupt(client);
    }
    if (cancelled.load(std::memory_order_acquire)) throw std::runtime_error("Native producer closed");
    poll_thread = std::thread([this] { poll_loop(); });
    poll_started = true;
    emit(std::make_unique<Delivery>(Delivery{ready, nullptr, {}}));
    ready_emitted = true;
    while (!cancelled.load(std::memory_order_acquire)) {
      std::deque<std::unique_ptr<Job>> batch;
      zandel_pontis_activity record{};
      bool have_record = false;
      {
        std::lock_guard lock(queue_mutex);
        // Takes the whole queue at once, so jobs run without the lock and JavaScript can go on
        // queueing.
        batch.swap(queue);
        if (activity_ready) {
          std::memcpy(&record, &activity, sizeof record);
          have_record = true;
          activity_ready = false;
          // A record of kind 0 stands for a handled grant or return, either of which may have made
          // a surface available.
          if (record.kind == 0) acquire_ready = true;
        }
      }
      if (have_record) wake.notify_all();
      if (have_record && record.kind == 1) emit(std::make_unique<Delivery>(Delivery{message, nullptr, record.text}));
      perform(batch);
      // Looked at only after the batch, so jobs queued before the failure was noticed still get
      // their turn and their own result.
      if (have_record && record.kind < 0) {
        // A closing producer makes its own poll fail, which is not an error to report.
        if (cancelled.load(std::memory_order_acquire)) break;
        throw std::runtime_error(record.text[0] ? record.text : "Native receiver disconnected");
      }
      const auto now = Clock::now();
      // Runs before the acquires are tried, so one past its deadline fails even if a surface has
      // just become free.
      for (auto entry = pending_acquires.begin(); entry != pending_acquires.end();) {
        if (now < (*entry)->deadline) {
          ++entry;
          continue;
        }
        complete(std::move(*entry), "Native surface acquisition timed out");
        entry = pending_acquires.erase(entry);
      }
      // Serves parked acquires in order. When the first can't be met, those behind it wait as
      // well, even for another size.
      while (acquire_ready && !pending_acquires.empty()) {
        Job& first = *pending_acquires.front();
        zandel_pontis_surface* handle = zandel_pontis_acquire(client, first.width, first.height);
        if (!handle) {
          acquire_ready = false;
          break;
        }
        auto surface = std::make_shared<Surface>();
        surface->owner = weak_from_this();
        surface->handle = handle;
        surface->width = first.width;
        surface->height = first.height;
        // Remembers the handed-out surface until it is submitted or discarded; leftovers are
        // marked consumed at shutdown.
        surfaces[handle] = surface;
        first.surface = surface;
        complete(std::move(pending_acquires.front()), {});
        pending_acquires.pop_front();
      }
      // Without parked acquires there is no deadline to watch, and the thread sleeps until it is
      // woken.
      std::optional<Clock::time_point> earliest;
      for (const auto& job : pending_acquires)
        if (!earliest || job->deadline < *earliest) earliest = job->deadline;
      std::unique_lock lock(queue_mutex);
      const auto woken = [&] {
        return cancelled.load(std::memory_order_acquire) || activity_ready || !queue.empty();
      };
      if (earliest)
        wake.wait_until(lock, *earliest, woken);
      else
        wake.wait(lock, woken);
    }
  } catch (const std::exception& failure) {
    error_text = failure.what();
  }
  // Ends a poll in progress, so that the join below returns. The join must come before the client
  // is closed, because the poll thread uses it.
  interrupt();
  if (poll_started && poll_thread.joinable()) poll_thread.join();
  // Settles the ready promise when the connection never got that far; otherwise it would stay
  // open.
  if (!ready_emitted)
    emit(std::make_unique<Delivery>(Delivery{ready, nullptr, error_text.empty() ? "Native producer closed" : error_text}));
  if (!error_text.empty()) emit(std::make_unique<Delivery>(Delivery{error, nullptr, error_text}));
  std::deque<std::unique_ptr<Job>> left;
  {
    std::lock_guard lock(queue_mutex);
    // Complete, because cancellation was set under this mutex and producer_command tests it there
    // before queueing.
    left.swap(queue);
  }
  for (auto& job : left) complete(std::move(job), "Native producer closed");
  for (auto& job : pending_acquires) complete(std::move(job), "Native producer closed");
  pending_acquires.clear();
  for (auto& [handle, surface] : surfaces) surface->state.store(2, std::memory_order_release);
  surfaces.clear();
  zandel_pontis_client* taken = nullptr;
  {
    std::lock_guard lock(client_mutex);
    // Once this is done, an interrupt from another thread sees null; one already running has
    // finished with the client before the lock is granted.
    taken = std::exchange(client, nullptr);
  }
  zandel_pontis_close(taken);
  // The last delivery, after all completions, so JavaScript gets no event after "closed".
  emit(std::make_unique<Delivery>(Delivery{closed, nullptr, {}}));
  {
    std::lock_guard lock(emit_mutex);
    if (!worker_released) {
      worker_released = true;
      napi_release_threadsafe_function(dispatcher, napi_tsfn_release);
    }
  }
  thread_done.store(true, std::memory_order_release);
  // Brings finish_on_main to the loop thread. The closed delivery may arrive before or after it,
  // so both try to finish.
  uv_async_send(completion);
}

// Runs after libuv has let go of the handle, the earliest moment its memory may be freed. The hook
// is removed before the reference is deleted, since that may destroy the producer.
void done_closed(uv_handle_t* handle) {
  auto* reference = static_cast<std::shared_ptr<Producer>*>(handle->data);
  if ((*reference)->cleanup_hook) napi_remove_async_cleanup_hook((*reference)->cleanup_hook);
  delete reference;
  delete reinterpret_cast<uv_async_t*>(handle);
}

// Called from several places and acts once, when the thread is done and either the closed event
// has been delivered or the environment is going away.
void Producer::finish_on_main() {
  if (!thread_done.load(std::memory_order_acquire) || finished || !(closed_delivered || torn_down)) return;
  finished = true;
  // Waits out the last moments of run, so its uv_async_send has returned before the handle is
  // closed below.
  if (thread.joinable()) thread.join();
  // During teardown the closed promise is left alone.
  if (!torn_down) {
    resolve_in_scope(env, closed_deferred);
  }
  if (!main_released) {
    main_released = true;
    napi_release_threadsafe_function(dispatcher, napi_tsfn_release);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(completion), done_closed);
}

// Undoes a creation that failed before the thread started. It marks everything as finished and
// gives up both of the dispatcher's shares, since no worker exists to release its own.
void Producer::abandon_setup(bool close_completion) {
  cancelled.store(true, std::memory_order_release);
  thread_done.store(true, std::memory_order_release);
  torn_down = true;
  finished = true;
  if (dispatcher) {
    std::lock_guard lock(emit_mutex);
    emit_disabled = true;
    if (!worker_released) {
      worker_released = true;
      napi_release_threadsafe_function(dispatcher, napi_tsfn_release);
    }
    if (!main_released) {
      main_released = true;
      napi_release_threadsafe_function(dispatcher, napi_tsfn_abort);
    }
  }
  // An initialised libuv handle must go through uv_close and is freed in its callback. One that
  // was not initialised is deleted directly.
  if (close_completion) {
    uv_close(reinterpret_cast<uv_handle_t*>(completion), done_closed);
  } else if (completion) {
    delete static_cast<std::shared_ptr<Producer>*>(completion->data);
    delete completion;
    completion = nullptr;
  }
}

void settle(napi_env env, napi_deferred deferred, const std::string& failure, napi_value value) {
  if (failure.empty()) {
    napi_resolve_deferred(env, deferred, value);
    return;
  }
  napi_value message = nullptr;
  napi_value error_value = nullptr;
  napi_create_string_utf8(env, failure.data(), failure.size(), &message);
  napi_create_error(env, nullptr, message, &error_value);
  napi_reject_deferred(env, deferred, error_value);
}

// Runs on the main thread for each delivery: it settles the ready promise or a job's promise, or
// calls the event callback.
void dispatch(napi_env env, napi_value callback, void* context, void* data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  auto* producer = static_cast<Producer*>(context);
  // A null env means the function is being torn down and JavaScript can't be called, so the
  // delivery is only freed.
  if (!env) {
    if (delivery->job && delivery->job->buffer_ref) delivery->job->buffer_ref = nullptr;  // the env is gone
    return;
  }
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  if (delivery->kind == ready) {
    settle(env, producer->ready_deferred, delivery->text, undefined);
    return;
  }
  if (delivery->kind == completion) {
    Job& job = *delivery->job;
    // Discards are not counted, here or when queued, so a surface can be given back even when the
    // queue is full.
    if (job.kind != discard) {
      std::lock_guard lock(producer->queue_mutex);
      --producer->outstanding;
    }
    if (job.buffer_ref) napi_delete_reference(env, job.buffer_ref);
    job.buffer_ref = nullptr;
    if (job.kind == upload && job.surface) {
      std::uint32_t uploading = 1;
      // Changes the state only if it is still 1, so a surface marked consumed at shutdown stays
      // consumed.
      job.surface->state.compare_exchange_strong(uploading, 0);
    }
    // The client never saw this submit or discard, so the surface goes from 2 back to 0 and
    // JavaScript may try again.
    if (job.timed_out && !producer->cancelled.load(std::memory_order_acquire)) {
      std::uint32_t consumed = 2;
      job.surface->state.compare_exchange_strong(consumed, 0);
    }
    napi_value value = undefined;
    if (delivery->text.empty() && job.kind == acquire) {
      try {
        value = make_external(Napi::Env(env), job.surface, surface_tag, drop_reference<Surface>,
                              "Cannot create native surface handle");
      } catch (const Napi::Error& failure) {
        // The surface exists but its handle could not be made, so the promise is rejected with
        // that reason.
        settle(env, job.deferred, failure.Message(), undefined);
        return;
      }
    }
    settle(env, job.deferred, delivery->text, value);
    return;
  }
  napi_value event = nullptr;
  napi_create_object(env, &event);
  static constexpr const char* names[] = {"", "", "message", "error", "closed"};
  napi_value type = nullptr;
  napi_create_string_utf8(env, names[delivery->kind], NAPI_AUTO_LENGTH, &type);
  napi_set_named_property(env, event, "type", type);
  if (!delivery->text.empty()) {
    napi_value text = nullptr;
    napi_create_string_utf8(env, delivery->text.data(), delivery->text.size(), &text);
    napi_set_named_property(env, event, "text", text);
  }
  napi_call_function(env, undefined, callback, 1, &event, nullptr);
  bool pending = false;
  // A pending exception would disturb the Node-API calls of later deliveries, so it is cleared.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
    const char* diagnostics = std::getenv("ZANDEL_PONTIS_DIAGNOSTICS");
    if (diagnostics && std::strcmp(diagnostics, "1") == 0)
      std::fputs("Zandel native producer event callback threw; delivery continues\n", stderr);
  }
  if (delivery->kind == closed) {
    // Set after the callback has run, so the closed promise resolves after the closed event.
    producer->closed_delivered = true;
    producer->finish_on_main();
  }
}

// Runs when the environment shuts down with the producer still present. It blocks until the
// producer thread has ended.
void cleanup_hook(napi_async_cleanup_hook_handle, void* data) {
  auto* producer = static_cast<Producer*>(data);
  producer->torn_down = true;
  producer->interrupt();
  {
    std::lock_guard lock(producer->emit_mutex);
    // Must come before the join: the main thread can't empty the dispatcher's queue while it
    // waits, so a worker retrying on a full queue would otherwise not end.
    producer->emit_disabled = true;
    if (!producer->worker_released) {
      producer->worker_released = true;
      napi_release_threadsafe_function(producer->dispatcher, napi_tsfn_release);
    }
    if (!producer->main_released) {
      producer->main_released = true;
      napi_release_threadsafe_function(producer->dispatcher, napi_tsfn_abort);
    }
  }
  // The thread ends on its own once interrupted; wait for it here so the
  // environment's teardown does not outlive it.
  if (producer->thread.joinable()) producer->thread.join();
  producer->finish_on_main();
}

void completion_signalled(uv_async_t* handle) {
  (*static_cast<std::shared_ptr<Producer>*>(handle->data))->finish_on_main();
}

// Checks the four arguments, builds the result with its two promises, then sets up dispatcher,
// completion handle and cleanup hook. The thread starts last because it uses all of them.
Napi::Value create_producer(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const auto invalid = [&] { return Napi::TypeError::New(env, "Invalid native producer options"); };
  std::string endpoint;
  std::uint64_t queue_limit = 0, timeout = 0;
  if (info.Length() != 4 || !string(info[0], 4096, endpoint) || !integer(info[1], 1, 65536, queue_limit) ||
      !integer(info[2], 1, 4294967295.0, timeout) || !info[3].IsFunction())
    throw invalid();
  auto producer = std::make_shared<Producer>();
  producer->env = env;
  producer->endpoint = std::move(endpoint);
  producer->queue_limit = static_cast<std::uint32_t>(queue_limit);
  producer->timeout_ms = static_cast<std::uint32_t>(timeout);

  Napi::Object result = Napi::Object::New(env);
  napi_value ready_promise = nullptr;
  napi_value closed_promise = nullptr;
  if (napi_create_promise(env, &producer->ready_deferred, &ready_promise) != napi_ok ||
      napi_create_promise(env, &producer->closed_deferred, &closed_promise) != napi_ok)
    throw Napi::TypeError::New(env, "Cannot create native producer promises");
  result.Set("native", make_external(env, producer, producer_tag, drop_reference<Producer>,
                                     "Cannot create native producer handle"));
  result.Set("ready", Napi::Value(env, ready_promise));
  result.Set("closed", Napi::Value(env, closed_promise));

  // The dispatcher's context is a raw pointer; this reference keeps the producer alive until the
  // dispatcher is finalized.
  auto* finalize_reference = new std::shared_ptr<Producer>(producer);
  // The queue holds queue_limit + 4 deliveries, so 12 for a limit of 8; beyond that emit retries.
  // The count of 2 stands for the main thread's share and the worker's.
  if (napi_create_threadsafe_function(env, info[3], nullptr, Napi::String::New(env, "Zandel native producer"),
                                      queue_limit + 4, 2, finalize_reference, drop_reference<Producer>,
                                      producer.get(), dispatch, &producer->dispatcher) != napi_ok) {
    // No dispatcher exists to run the finalizer, so the reference is deleted by hand.
    delete finalize_reference;
    throw Napi::TypeError::New(env, "Cannot create native producer dispatcher");
  }
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || !loop) {
    producer->abandon_setup(false);
    throw Napi::TypeError::New(env, "Cannot find native producer event loop");
  }
  producer->completion = new uv_async_t{};
  producer->completion->data = new std::shared_ptr<Producer>(producer);
  if (uv_async_init(loop, producer->completion, completion_signalled) != 0) {
    producer->abandon_setup(false);
    throw Napi::TypeError::New(env, "Cannot create native producer completion handle");
  }
  if (napi_add_async_cleanup_hook(env, cleanup_hook, producer.get(), &producer->cleanup_hook) != napi_ok) {
    producer->cleanup_hook = nullptr;
    producer->abandon_setup(true);
    throw Napi::TypeError::New(env, "Cannot register native producer cleanup");
  }
  try {
    producer->thread = std::thread([producer] { producer->run(); });
  } catch (const std::exception& failure) {
    producer->abandon_setup(true);
    throw Napi::TypeError::New(env, failure.what());
  }
  return result;
}

std::shared_ptr<Producer> producer_argument(const Napi::Value& value) {
  auto* reference = tagged<Producer>(value, producer_tag);
  return reference ? *reference : nullptr;
}

// Turns one JavaScript command into a job and returns its promise. Codes 0 to 4 match JobKind, and
// 5 is a submit that sets `latest`. Bad arguments throw at once; later failures reject the
// promise.
Napi::Value producer_command(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 2) throw Napi::TypeError::New(env, "Expected native producer command");
  auto producer = producer_argument(info[0]);
  std::uint64_t code = 0;
  if (!producer || !integer(info[1], 0, 5, code)) throw Napi::TypeError::New(env, "Invalid native producer command");
  auto job = std::make_unique<Job>();
  const std::size_t count = std::min<std::size_t>(info.Length(), 7);
  const auto surface_rule = [&] {
    std::shared_ptr<Surface>* surface = count >= 3 ? tagged<Surface>(info[2], surface_tag) : nullptr;
    // A surface whose producer is gone locks to null and so fails this test too.
    if (!surface || !*surface || (*surface)->owner.lock() != producer)
      throw Napi::TypeError::New(env, "Native surface does not belong to this producer");
    job->surface = *surface;
  };
  Napi::Value buffer_value;
  switch (code) {
    case 0: {
      std::uint64_t width = 0, height = 0;
      if (count < 4 || !integer(info[2], 1, 16384, width) || !integer(info[3], 1, 16384, height))
        throw Napi::TypeError::New(env, "Invalid native surface dimensions");
      job->kind = acquire;
      job->width = static_cast<std::uint32_t>(width);
      job->height = static_cast<std::uint32_t>(height);
      break;
    }
    case 1: {
      surface_rule();
      const auto invalid = [&] {
        return Napi::TypeError::New(env, "CPU pixels require a Buffer with valid stride and byte length");
      };
      std::uint64_t stride = 0;
      const std::uint64_t row = std::uint64_t{job->surface->width} * 4;
      if (count != 5 || !info[3].IsBuffer() || !integer(info[4], static_cast<double>(row), 4294967295.0, stride))
        throw invalid();
      auto buffer = info[3].As<Napi::Buffer<std::uint8_t>>();
      // The last row needs no padding. For width 2, height 3 and stride 12, a row is 8 bytes and
      // the buffer must hold 12 * 2 + 8 = 32.
      if (buffer.Length() < stride * (job->surface->height - 1) + row) throw invalid();
      job->kind = upload;
      job->stride = stride;
      job->pixels = buffer.Data();
      buffer_value = info[3];
      break;
    }
    case 2:
    case 5: {
      surface_rule();
      std::uint64_t frame_id = 0;
      if (count != 5 || !integer(info[3], 1, kMaxSafe, frame_id) || !string(info[4], 16384, job->text))
        throw Napi::TypeError::New(env, "Invalid native frame ID or metadata");
      job->kind = submit;
      job->frame_id = frame_id;
      job->latest = code == 5;
      break;
    }
    case 3:
      surface_rule();
      job->kind = discard;
      break;
    default:
      if (count < 3 || !string(info[2], 16384, job->text))
        throw Napi::TypeError::New(env, "Native control JSON exceeds the UTF-8 limit");
      job->kind = control;
      break;
  }
  napi_value promise = nullptr;
  {
    // Held from the closed test to the push, so a job is either refused or found by run, in a
    // batch or in its final drain.
    std::lock_guard lock(producer->queue_mutex);
    if (producer->cancelled.load(std::memory_order_acquire)) throw Napi::TypeError::New(env, "Native producer closed");
    if (job->kind != discard && producer->outstanding >= producer->queue_limit)
      throw Napi::TypeError::New(env, "Native producer operation queue is full");
    if (job->surface) {
      // Claims the surface in one step, so a second command on it is refused at once. An upload
      // has to be delivered as complete before its surface can be submitted.
      std::uint32_t idle = 0;
      if (!job->surface->state.compare_exchange_strong(idle, job->kind == upload ? 1u : 2u))
        throw Napi::TypeError::New(env, "Native surface is busy or already consumed");
    }
    if (napi_create_promise(env, &job->deferred, &promise) != napi_ok)
      throw Napi::TypeError::New(env, "Cannot create native producer promise");
    if (job->kind == upload && napi_create_reference(env, buffer_value, 1, &job->buffer_ref) != napi_ok)
      throw Napi::TypeError::New(env, "Cannot retain native producer pixels");
    job->deadline = Clock::now() + std::chrono::milliseconds(producer->timeout_ms);
    if (job->kind != discard) ++producer->outstanding;
    producer->queue.push_back(std::move(job));
  }
  producer->wake.notify_all();
  return Napi::Value(env, promise);
}

// Only asks the producer to stop and returns immediately; the end shows as the closed event and
// promise. Calling it again does no harm while the handle exists.
Napi::Value close_producer(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto producer = info.Length() == 1 ? producer_argument(info[0]) : nullptr;
  if (!producer) throw Napi::TypeError::New(env, "Expected native producer");
  producer->interrupt();
  return env.Undefined();
}

}  // namespace

void register_producer(Napi::Env env, Napi::Object exports) {
  exports.DefineProperties({
      Napi::PropertyDescriptor::Function(env, exports, "createProducer", create_producer),
      Napi::PropertyDescriptor::Function(env, exports, "producerCommand", producer_command),
      Napi::PropertyDescriptor::Function(env, exports, "closeProducer", close_producer),
  });
}

}  // namespace zandel_pontis::node
