// The GPU worker of a connection whose producer draws on another adapter
// than the one the receiver presents on. Each frame's pixels travel through
// memory: read back on the producer's adapter into one of 2 read-back slots,
// returned to the producer as soon as that read-back is complete, then
// uploaded into one of `frame_limit` display slots on the presenting adapter
// and delivered once the upload is complete. Stages, in order: the job queue,
// the read-back (one frame at a time), the upload queue (frames read back
// and waiting for a display slot), the upload (one at a time), delivery.
// Every stage checks the frame's expiry with its own text. Nothing here
// waits for the GPU: completions are polled and the display texture's keyed
// mutex is only tried, so a step that cannot go on is retried on a later pass.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "receiver/receiver.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {

namespace {

constexpr std::uint32_t kLatestFlag = 1;

bool expired(const Event& event) { return std::chrono::steady_clock::now() >= event.deadline; }

bool latest(const GpuJob& job) { return (job.event->packet().flags & kLatestFlag) != 0; }

template <class Slot>
std::shared_ptr<Slot> free_slot(const std::vector<std::shared_ptr<Slot>>& pool) {
  for (const auto& slot : pool)
    if (slot.use_count() == 1) return slot;
  return nullptr;
}

// The frame's pixels into the display slot: 1 issued, 0 not possible yet
// (a consumer still holds the slot's texture), or throws the failure.
int upload_frame(const RelayReadback& readback, const std::string& adapter, DisplaySlot& slot) {
  if (slot.resource && (slot.resource->width() != readback.width() || slot.resource->height() != readback.height())) {
    // A texture of another size goes once its consumer has given it back.
    if (!slot.resource->retire()) return 0;
    slot.resource.reset();
  }
  if (!slot.resource) {
    if (adapter.empty()) throw std::runtime_error("Native texture relay requires both active adapters");
    if (!is_simulated_adapter(adapter)) throw std::runtime_error("Relay display adapter is unavailable");
    slot.resource = RelayTexture::make(adapter, readback.width(), readback.height());
    if (!slot.resource) throw std::runtime_error("Cannot allocate relay display texture");
  }
  std::string error;
  const int issued = slot.resource->start_upload(readback.pixels(), error);
  if (issued < 0) throw std::runtime_error(error);
  return issued;
}

}  // namespace

void Connection::run_relay_worker() {
  std::deque<GpuJob> upload_queue;
  std::optional<GpuJob> readback_job;
  std::optional<GpuJob> delivery_job;
  bool stall_reported = false;
  std::optional<TimePoint> cleanup_deadline;
  const auto is_stopped = [&] { return stopped.load(std::memory_order_acquire); };

  // One pass while running; true when it moved something on. A stop seen
  // during the pass only ends it: the drain takes over, and a producer that
  // closed cleanly is not reported as failed.
  const auto pass = [&]() -> bool {
    bool moved = false;
    std::string error;
    // Delivery of the upload in flight.
    if (delivery_job) {
      if (!delivery_job->ready) {
        if (is_stopped()) return moved;
        if (expired(*delivery_job->event)) throw std::runtime_error("Native texture relay timed out");
        const int done = delivery_job->target->advance(error);
        if (done < 0) throw std::runtime_error(error);
        delivery_job->ready = done == 1;
      }
      if (delivery_job->ready) {
        auto job = std::move(*delivery_job);
        delivery_job.reset();
        deliver_frame(job.event);  // an expired frame throws and goes back through the ledger
        moved = true;
      }
    }
    // The read-back in flight: once complete, the producer gets its surface back.
    if (readback_job) {
      Event& event = *readback_job->event;
      if (expired(event)) throw std::runtime_error("Pontis source readback timed out");
      if (readback_job->readback->resource->poll() == 1) {
        std::uint64_t frame_id = 0;
        {
          std::lock_guard lock(ledger->mutex);
          HeldFrame& held = ledger->held.at(event.delivery_id);
          frame_id = held.frame_id;
          held.resource = 0;
          ledger->held_bytes -= held.bytes;
        }
        release_resource(std::exchange(event.resource, 0));
        if (!return_frame(frame_id)) throw std::runtime_error("Cannot return pontis source credit");
        // Latest-frame rules: on a latest-only receiver this frame replaces
        // every waiting frame; otherwise a frame marked latest replaces the
        // waiting frames marked latest.
        if (relay_latest_only)
          upload_queue.clear();
        else if (latest(*readback_job))
          std::erase_if(upload_queue, latest);
        upload_queue.push_back(std::move(*readback_job));
        readback_job.reset();
        moved = true;
      }
    }
    // The upload of the oldest read-back frame into a free display slot.
    if (!delivery_job && !upload_queue.empty()) {
      GpuJob& head = upload_queue.front();
      if (expired(*head.event)) throw std::runtime_error("Pontis frame expired before upload");
      if (auto slot = free_slot(relay_slots)) {
        if (is_stopped()) return moved;
        if (upload_frame(*head.readback->resource, presentation_adapter, *slot) == 1) {
          head.target = slot->resource;
          head.slot = slot;
          head.readback.reset();
          head.event->resource = head.target->handle();
          head.event->presentation_adapter_id = presentation_adapter;
          {
            std::lock_guard lock(ledger->mutex);
            ledger->held.at(head.event->delivery_id).slot = slot;
          }
          delivery_job = std::move(head);
          upload_queue.pop_front();
          moved = true;
        }
      }
    }
    // The next job: a retirement at the head at once, a frame only into a
    // free read-back slot. (A queued frame means its allocation made the
    // pools, so they are read only then.)
    std::shared_ptr<ReadbackSlot> readback_slot;
    GpuJob job;
    {
      std::unique_lock lock(gpu_mutex);
      if (gpu_jobs.empty()) return moved;
      if (gpu_jobs.front().event) {
        if (!readback_job) readback_slot = free_slot(relay_readbacks);
        if (!readback_slot) return moved;
      }
      job = std::move(gpu_jobs.front());
      gpu_jobs.pop_front();
    }
    if (job.reservation) {
      ledger->budget->retire(*job.reservation);
      return true;
    }
    Event& event = *job.event;
    if (expired(event)) throw std::runtime_error("Pontis frame expired in source queue");
    job.readback = readback_slot;
    Inspection inspection;
    const Packet& packet = event.packet();
    if (!resource_dimensions(event.resource, packet.width, packet.height, packet.stride, true,
                             event.deadline, inspection))
      throw std::runtime_error(inspection.error);
    event.adapter_id = inspection.adapter_id;
    event.source_keyed_mutex = inspection.keyed_mutex;
    if (producer_adapter != inspection.adapter_id)
      throw std::runtime_error("Pontis texture adapter differs from producer handshake");
    auto& staging = readback_slot->resource;
    if (!staging || staging->width() != packet.width || staging->height() != packet.height)
      staging = std::make_shared<RelayReadback>(inspection.adapter_id, packet.width, packet.height);
    // The inspection took and gave back the producer's keyed mutex: its
    // drawing is over, and it does not touch the surface until it is returned.
    if (!staging->start(event.resource, error)) throw std::runtime_error(error);
    readback_job = std::move(job);
    return true;
  };

  // Sleeps until a job is posted or the connection stops; while a frame is
  // in the pipeline it wakes every millisecond to poll (the simulated GPU
  // has no completion event, and a consumer giving a texture back is not
  // signalled).
  const auto wait = [&](bool cleanup) {
    const bool in_flight = readback_job || delivery_job || !upload_queue.empty();
    std::unique_lock lock(gpu_mutex);
    if (cleanup || in_flight || !gpu_jobs.empty()) {
      gpu_wake.wait_for(lock, std::chrono::milliseconds(cleanup ? 5 : 1));
      return;
    }
    gpu_wake.wait(lock, [&] { return !gpu_jobs.empty() || gpu_closed || is_stopped(); });
  };

  for (;;) {
    if (!is_stopped()) {
      try {
        if (!pass()) wait(false);
      } catch (const std::exception& failure_text) {
        fail_connection(failure_text.what());
      }
      continue;
    }
    // Stopped: no job is taken until every slot's GPU work is over; the
    // resources and their bytes stay charged until then, however long.
    const TimePoint now = std::chrono::steady_clock::now();
    if (!cleanup_deadline) cleanup_deadline = now + std::chrono::milliseconds(frame_lifetime_ms);
    bool busy = false;
    {
      // The reader may still be making the pools for an allocation it took before the stop.
      std::lock_guard lock(ledger->mutex);
      for (const auto& slot : relay_readbacks) busy = (slot->resource && slot->resource->poll() == 0) || busy;
      for (const auto& slot : relay_slots) busy = (slot->resource && !slot->resource->idle()) || busy;
    }
    if (!busy) break;
    if (!stall_reported && now >= *cleanup_deadline) {
      stall_reported = true;
      receiver.emit(std::make_unique<Event>(
          "drain-blocked", "Pontis GPU cleanup is stalled; resources and budget remain retained", id));
    }
    wait(true);
  }

  // Teardown: undelivered frames go back through the ledger, queued
  // retirements give their bytes back, and the slots go (a slot still held
  // by a frame JavaScript has goes with that frame's release).
  delivery_job.reset();
  readback_job.reset();
  upload_queue.clear();
  std::deque<GpuJob> left;
  {
    std::lock_guard lock(gpu_mutex);
    left.swap(gpu_jobs);
  }
  for (auto& job : left)
    if (job.reservation) ledger->budget->retire(*job.reservation);
  left.clear();
  std::lock_guard lock(ledger->mutex);
  relay_readbacks.clear();
  relay_slots.clear();
}

}  // namespace zandel_pontis
