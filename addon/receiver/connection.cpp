// One admitted producer: its reading (the connection's thread, or the sink's
// thread through read_ready), the sender thread (the only writer on the
// channel after admission), the GPU worker (allocation retirements in queue
// order) and the fixed shutdown sequence.
#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <stdexcept>

#include "receiver/receiver.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {

namespace {

constexpr std::size_t kQueueLimit = 256;

bool is(const Packet& packet, PacketType type) { return packet.type == static_cast<std::uint32_t>(type); }

}  // namespace

PresentationPath choose_path(const std::string& presentation_adapter, const std::string& producer_adapter,
                             std::uint32_t hello_flags) {
  if (!is_simulated_adapter(producer_adapter)) return PresentationPath::native_surface;
  if (producer_adapter != presentation_adapter) return PresentationPath::relay;
  return (hello_flags & HelloFlag::keyed_mutex) ? PresentationPath::shared_keyed : PresentationPath::shared_legacy;
}

Connection::Connection(Receiver& owner, std::uint64_t connection_id, Candidate& candidate,
                       const ReceiverOptions& options, bool sink_reads)
    : receiver(owner),
      id(connection_id),
      peer_pid(candidate.received.peer_pid),
      channel(std::move(candidate.channel)),
      frame_limit(options.frame_limit),
      channel_bytes(options.channel_bytes),
      frame_lifetime_ms(options.frame_lifetime_ms),
      presentation_adapter(options.presentation_adapter),
      producer_adapter(packet_text(candidate.received.packet)),
      relay_latest_only(options.relay_latest_only),
      path(choose_path(presentation_adapter, producer_adapter, candidate.received.packet.flags)),
      read_by_sink(sink_reads),
      ledger(std::make_shared<FrameLedger>(owner.budget, owner.drain)),
      outgoing(std::make_shared<GrantWake>()) {}

Connection::~Connection() {
  // Normally joined already; a last reference dropped on one of the
  // connection's own threads cannot join that thread.
  for (auto* thread : {&gpu_thread, &sender_thread, &reader_thread}) {
    if (!thread->joinable()) continue;
    if (thread->get_id() == std::this_thread::get_id())
      thread->detach();
    else
      thread->join();
  }
}

// A packet goes out at once from the calling thread when nothing is queued
// or in the sender's hands (so the order is kept) and the socket takes it
// without waiting; otherwise the sender thread sends it. Sparing the sender's
// wake-up matters for the return of every frame.
bool Connection::enqueue(const Packet& packet) {
  bool failed = false;
  bool queued = false;
  {
    std::lock_guard lock(outgoing->mutex);
    queued = enqueue_locked(packet, failed);
  }
  if (failed) after_failed_send();
  return queued;
}

// A producer that takes no more packets has closed or is closing: its
// surfaces need no return, and the frames it sent before are still delivered.
bool Connection::return_frame(std::uint64_t frame_id) {
  bool failed = false;
  {
    std::lock_guard lock(outgoing->mutex);
    if (sends_failed.load(std::memory_order_acquire)) return true;
    returned->frame_id = frame_id;
    if (enqueue_locked(*returned, failed)) return true;
    if (!failed) return false;
  }
  after_failed_send();
  return true;
}

bool Connection::enqueue_locked(const Packet& packet, bool& failed) {
  if (stopped.load(std::memory_order_acquire) || sends_failed.load(std::memory_order_acquire) ||
      !ledger->connected.load(std::memory_order_acquire) || outgoing->packets.size() >= kQueueLimit)
    return false;
  if (outgoing->packets.empty() && !outgoing->woken && !outgoing->writing && channel) {
    const int sent = channel->try_send(packet, 0);
    if (sent < 0 && !stopped.load(std::memory_order_acquire)) {
      mark_sends_failed();
      failed = true;
    }
    if (sent != 0) return sent == 1;
  }
  outgoing->packets.push_back(packet);
  outgoing->condition.notify_one();
  return true;
}

void Connection::mark_sends_failed() {
  sends_failed.store(true, std::memory_order_release);
  outgoing->packets.clear();
}

void Connection::sending_failed() {
  {
    std::lock_guard lock(outgoing->mutex);
    if (stopped.load(std::memory_order_acquire)) return;
    mark_sends_failed();
  }
  after_failed_send();
}

// The connection's own reading thread looks after every pass; a read under
// way on the sink's thread looks after its batch. Otherwise the sink's watch
// calls read_ready while anything (or the end) is left to read, so only a
// socket with nothing left needs ending here.
void Connection::after_failed_send() {
  if (!read_by_sink || sink_reader.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
  std::lock_guard reading(read_mutex);
  if (!stopped.load(std::memory_order_acquire) && channel && !channel->readable_now()) stop();
}

void Connection::stop() {
  {
    std::lock_guard lock(outgoing->mutex);
    if (stopped.load(std::memory_order_acquire)) return;
    ledger->open.store(false, std::memory_order_release);
    stopped.store(true, std::memory_order_release);
    outgoing->closed = true;
    if (channel) channel->interrupt();
  }
  outgoing->condition.notify_all();
  std::lock_guard gpu_lock(gpu_mutex);
  gpu_wake.notify_all();
  stopped_wake.notify_all();
}

void Connection::fail_connection(const std::string& text) {
  {
    std::lock_guard lock(failure_mutex);
    if (failure.empty()) failure = text;
  }
  stop();
}

bool Connection::post(GpuJob& job) {
  {
    std::lock_guard lock(gpu_mutex);
    if (stopped.load(std::memory_order_acquire) || gpu_jobs.size() >= kQueueLimit) return false;
    gpu_jobs.push_back(std::move(job));
  }
  gpu_wake.notify_all();
  return true;
}

void Connection::run() {
  try {
    sender_thread = std::thread([this] { run_sender(); });
    gpu_thread = std::thread([this] { run_gpu_worker(); });
    if (read_by_sink) {
      // The sink's thread reads; this thread only waits for the end.
      std::unique_lock lock(gpu_mutex);
      stopped_wake.wait(lock, [&] { return stopped.load(std::memory_order_acquire); });
    } else {
      read_loop();
    }
  } catch (const std::exception& failure_text) {
    fail_connection(failure_text.what());
  }
  shut_down();
}

void Connection::read_loop() {
  std::lock_guard lock(read_mutex);
  while (!stopped.load(std::memory_order_acquire)) {
    if (sends_failed.load(std::memory_order_acquire)) return read_to_the_end();
    if (read_packet(100) < 0) return;
  }
}

void Connection::read_to_the_end() {
  while (!stopped.load(std::memory_order_acquire)) {
    const int got = read_waiting();
    if (got < 0) return;
    if (got == 0) stop();
  }
}

// What the socket holds now, in two reads: the first packet alone, then up
// to kReadBatch more in one call (a level-triggered watch calls again while
// more are waiting). The first frame reaches onEvent, and its return the
// producer, before the rest are read: the producer, woken by that return
// (on another processor, a wake-up of tens of microseconds), then sends its
// next frame while this thread handles the rest, rather than after.
bool Connection::read_ready() {
  if (!read_by_sink) return false;
  std::lock_guard lock(read_mutex);
  if (stopped.load(std::memory_order_acquire)) return false;
  sink_reader.store(std::this_thread::get_id(), std::memory_order_release);
  const struct Done {
    std::atomic<std::thread::id>& reader;
    ~Done() { reader.store({}, std::memory_order_release); }
  } done{sink_reader};
  try {
    // Reads on until a read finds the socket empty (or kReadsPerWake reads):
    // frames the producer sends while this thread handles the last ones
    // are taken in the same wake-up instead of after a sleep and another.
    int got = read_waiting(1);
    for (std::size_t reads = 1; got > 0 && reads < kReadsPerWake && !stopped.load(std::memory_order_acquire); ++reads)
      got = read_waiting(kReadBatch);
    // A send that failed meanwhile (a frame released in onEvent) leaves the rest to read now.
    if (got >= 0 && sends_failed.load(std::memory_order_acquire)) read_to_the_end();
    if (got >= 0 && !stopped.load(std::memory_order_acquire)) return true;
  } catch (const std::exception& failure_text) {
    fail_connection(failure_text.what());
  }
  stop();  // reading has ended: the connection's thread shuts it down
  return false;
}

int Connection::watch_descriptor() {
  std::lock_guard lock(read_mutex);
  if (stopped.load(std::memory_order_acquire) || !channel) return -1;
  return ::fcntl(channel->descriptor(), F_DUPFD_CLOEXEC, 3);
}

int Connection::read_packet(std::uint32_t timeout_ms) {
  read_buffers[0]->resource = 0;
  const int got = channel->receive(*read_buffers[0], timeout_ms);
  if (got == 0) return 0;
  if (got < 0) return reading_ended();
  return handle_received(read_buffers[0]);
}

int Connection::read_waiting(std::size_t most) {
  most = std::min(most, kReadBatch);
  Received* slots[kReadBatch];
  for (std::size_t i = 0; i < most; ++i) {
    read_buffers[i]->resource = 0;
    slots[i] = read_buffers[i].get();
  }
  const int got = channel->receive_waiting(std::span<Received* const>(slots, most));
  if (got < 0) return reading_ended();
  // Handled in order; once one ends reading (or throws), the surfaces of
  // the packets after it are given back unhandled.
  int next = 0;
  struct FreeUnhandled {
    Connection& connection;
    const int& next;
    int got;
    ~FreeUnhandled() {
      for (int i = next; i < got; ++i) release_resource(std::exchange(connection.read_buffers[i]->resource, 0));
    }
  } unhandled{*this, next, got};
  while (next < got && !stopped.load(std::memory_order_acquire))
    if (handle_received(read_buffers[next++]) < 0) return -1;
  return next;
}

int Connection::reading_ended() {
  if (channel->foreign_connection.load(std::memory_order_acquire))
    fail_connection("Pontis producer sent a packet for another connection");
  else if (channel->foreign_handle.load(std::memory_order_acquire))
    fail_connection("Pontis producer sent a handle it does not own");
  else if (!stopped.load(std::memory_order_acquire))
    fail_connection("Pontis producer connection lost");
  return -1;
}

int Connection::handle_received(std::unique_ptr<Received>& buffer) {
  const TimePoint arrival = buffer->arrival;
  Received& received = *buffer;
  const Packet& packet = received.packet;
  if (!magic_ok(packet) || !text_terminated(packet)) {
    release_resource(received.resource);
    fail_connection("Pontis producer sent an invalid packet");
    return -1;
  }
  if (packet.version != kVersion) {
    release_resource(received.resource);
    fail_connection("Pontis protocol mismatch: producer version " + std::to_string(packet.version) +
                    ", receiver version " + std::to_string(kVersion));
    return -1;
  }
  const bool with_resource = received.resource != 0;
  if (is(packet, PacketType::frame)) {
    handle_frame(buffer, arrival);
  } else if (with_resource || !(is(packet, PacketType::allocate) || is(packet, PacketType::release) ||
                                is(packet, PacketType::control) || is(packet, PacketType::close))) {
    release_resource(received.resource);
    fail_connection("Unexpected pontis message");
    return -1;
  } else if (is(packet, PacketType::allocate)) {
    handle_allocate(packet);
  } else if (is(packet, PacketType::release)) {
    handle_release(packet);
  } else if (is(packet, PacketType::control)) {
    if (!handle_control(packet)) return -1;
  } else {
    return -1;  // the producer ended the connection
  }
  return 1;
}

std::uint64_t Connection::allocation_limit() const {
  return path == PresentationPath::relay ? relay_share() * frame_limit : channel_bytes;
}

void Connection::handle_allocate(const Packet& packet) {
  const std::uint64_t allocation = packet.allocation_id;
  const std::uint64_t bytes = packet.bytes;
  const std::uint64_t limit = allocation_limit();
  const bool relay = path == PresentationPath::relay;
  std::lock_guard lock(ledger->mutex);
  std::uint64_t sum = 0;
  for (const auto& [allocation_id, reservation] : ledger->allocations) sum += reservation->bytes;
  if (stopped.load(std::memory_order_acquire) || allocation == 0 || ledger->allocations.contains(allocation) ||
      ledger->allocations.size() >= frame_limit || bytes == 0 || bytes > limit || sum > limit - bytes ||
      (relay && bytes > relay_share()))
    throw std::runtime_error("Invalid pontis allocation request");
  if (relay) {
    ledger->allocations.emplace(allocation, reserve_relay_allocation(allocation, bytes));
    return;
  }
  auto reservation = std::make_shared<Reservation>();
  reservation->allocation_id = allocation;
  reservation->bytes = bytes;
  reservation->wake = outgoing;
  ledger->budget->enqueue(ReservationGroup{reservation});
  ledger->allocations.emplace(allocation, std::move(reservation));
}

std::shared_ptr<Reservation> Connection::reserve_relay_allocation(std::uint64_t allocation, std::uint64_t bytes) {
  auto reservation = std::make_shared<Reservation>();
  reservation->allocation_id = allocation;
  reservation->bytes = bytes;
  reservation->wake = outgoing;
  ReservationGroup group{reservation};
  if (relay_slots.empty()) {
    for (std::uint32_t i = 0; i < frame_limit; ++i)
      relay_slots.push_back(std::make_shared<DisplaySlot>(ledger->budget));
    for (int i = 0; i < 2; ++i) relay_readbacks.push_back(std::make_shared<ReadbackSlot>(ledger->budget));
  }
  if (bytes > relay_slot_bytes) {
    // Slots never shrink: each grows by the difference, granted with the allocation or not at all.
    const auto grow = [&](auto& slot) {
      auto growth = std::make_shared<Reservation>();
      growth->bytes = bytes - relay_slot_bytes;
      slot->reservations.push_back(growth);
      group.push_back(growth);
    };
    for (auto& slot : relay_slots) grow(slot);
    for (auto& slot : relay_readbacks) grow(slot);
    relay_slot_bytes = bytes;
  }
  ledger->budget->enqueue(std::move(group));
  return reservation;
}

void Connection::handle_release(const Packet& packet) {
  const std::uint64_t allocation = packet.allocation_id;
  sealed_surfaces.forget(allocation);
  GpuJob job;
  {
    std::lock_guard lock(ledger->mutex);
    for (const auto& [delivery_id, frame] : ledger->held)
      if (frame.resource != 0 && frame.allocation_id == allocation)
        throw std::runtime_error("Producer released an in-use pontis allocation");
    const auto found = ledger->allocations.find(allocation);
    if (found == ledger->allocations.end()) return;
    job.allocation_id = allocation;
    job.reservation = found->second;
    ledger->allocations.erase(found);
  }
  if (!post(job)) {
    std::lock_guard lock(ledger->mutex);
    ledger->allocations.emplace(allocation, job.reservation);
    throw std::runtime_error("Pontis GPU job queue rejected allocation retirement");
  }
}

void Connection::handle_frame(std::unique_ptr<Received>& buffer, TimePoint arrival) {
  Received& received = *buffer;
  const Packet& packet = received.packet;
  const std::uint64_t resource = std::exchange(received.resource, 0);
  if (resource == 0 || packet.frame_id < 1 || packet.frame_id > kMaxId || packet.width < 1 || packet.width > 16384 ||
      packet.height < 1 || packet.height > 16384 || packet.stride < std::uint64_t{packet.width} * 4) {
    release_resource(resource);
    throw std::runtime_error("Invalid pontis frame fields");
  }
  SurfaceFile file;
  const std::uint64_t bytes = surface_file(resource, file) ? file.bytes : 0;
  const std::uint64_t delivery = receiver.next_delivery_id.fetch_add(1);
  {
    std::lock_guard lock(ledger->mutex);
    std::size_t holding = 0;
    bool clash = false;
    for (const auto& [delivery_id, frame] : ledger->held) {
      if (frame.resource == 0) continue;
      ++holding;
      clash = clash || frame.allocation_id == packet.allocation_id || frame.frame_id == packet.frame_id;
    }
    const auto allocation = ledger->allocations.find(packet.allocation_id);
    const bool accepted = allocation != ledger->allocations.end() &&
                          allocation->second->granted.load(std::memory_order_acquire) &&
                          bytes <= allocation->second->bytes && holding < frame_limit && bytes <= channel_bytes &&
                          ledger->held_bytes <= channel_bytes - bytes && delivery <= kMaxId && !clash;
    if (!accepted) {
      release_resource(resource);
      throw std::runtime_error("Pontis frame budget or identifier violated");
    }
    ledger->held.emplace(delivery, HeldFrame{resource, bytes, packet.allocation_id, packet.frame_id, false, {}, {}});
    ledger->held_bytes += bytes;
  }
  auto event = std::make_unique<Event>(std::exchange(buffer, ledger->spare_buffer()));
  event->resource = resource;
  event->delivery_id = delivery;
  event->ledger = ledger;
  event->connection = weak_from_this();
  event->deadline = arrival + std::chrono::milliseconds(frame_lifetime_ms);
  if (path == PresentationPath::native_surface) {
    // Memory-file surfaces need no GPU work: the reader checks and delivers them.
    prepare_frame(*event, nullptr, &file);
    deliver_frame(event, read_by_sink);
    return;
  }
  // Textures are inspected on the GPU worker: taking a producer's keyed
  // mutex may wait until the frame's deadline.
  GpuJob job;
  job.event = std::move(event);
  if (!post(job)) throw std::runtime_error("Pontis GPU job queue rejected frame");
}

void Connection::prepare_frame(Event& event, std::shared_ptr<RelayTexture>* target, const SurfaceFile* file) {
  if (stopped.load(std::memory_order_acquire)) return;
  if (std::chrono::steady_clock::now() >= event.deadline) throw std::runtime_error("Pontis frame expired in GPU queue");
  Inspection inspection;
  const Packet& packet = event.packet();
  const bool inspected =
      file ? sealed_surfaces.check(packet.allocation_id, event.resource, *file, packet.width, packet.height,
                                   packet.stride, inspection)
           : resource_dimensions(event.resource, packet.width, packet.height, packet.stride,
                                 path != PresentationPath::native_surface, event.deadline, inspection);
  if (!inspected) throw std::runtime_error(inspection.error);
  event.source_keyed_mutex = inspection.keyed_mutex;
  if (!producer_adapter.empty() && producer_adapter != inspection.adapter_id)
    throw std::runtime_error("Pontis texture adapter differs from producer handshake");
  event.adapter_id = inspection.adapter_id;
  if (path == PresentationPath::shared_keyed && !inspection.keyed_mutex)
    throw std::runtime_error("Producer declared keyed mutex support but supplied a legacy texture");
  if (path == PresentationPath::shared_legacy && !inspection.keyed_mutex) {
    if (!target) throw std::logic_error("Legacy textures are copied on the GPU worker");
    auto& entry = relay_targets[packet.allocation_id];
    if (entry && (entry->width() != packet.width || entry->height() != packet.height)) entry.reset();
    if (!entry) entry = RelayTexture::make(presentation_adapter, packet.width, packet.height);
    if (!entry) throw std::runtime_error("Cannot allocate relay target");
    *target = entry;
    std::string error;
    if (!entry->start_copy(event.resource, error)) throw std::runtime_error(error);
    {
      std::lock_guard lock(ledger->mutex);
      ledger->held.at(event.delivery_id).target = entry;
    }
    event.resource = entry->handle();  // JavaScript receives the copy
  }
  event.presentation_adapter_id = presentation_adapter;
}

void Connection::deliver_frame(std::unique_ptr<Event>& event, bool here) {
  if (stopped.load(std::memory_order_acquire)) return;
  if (std::chrono::steady_clock::now() >= event->deadline)
    throw std::runtime_error("Pontis frame expired before delivery");
  event->connection_id = id;
  receiver.emit(std::move(event), here);
}

bool Connection::handle_control(const Packet& packet) {
  return receiver.emit(std::make_unique<Event>("message", std::string(packet_text(packet)), id), read_by_sink);
}

void Connection::run_sender() {
  for (;;) {
    bool woken = false;
    std::optional<Packet> packet;
    {
      std::unique_lock lock(outgoing->mutex);
      outgoing->condition.wait(lock, [&] {
        return stopped.load(std::memory_order_acquire) || outgoing->woken || !outgoing->packets.empty();
      });
      if (stopped.load(std::memory_order_acquire)) return;
      woken = std::exchange(outgoing->woken, false);
      if (!outgoing->packets.empty()) {
        packet = outgoing->packets.front();
        outgoing->packets.pop_front();
      }
      outgoing->writing = true;
    }
    // Whatever way this pass ends, direct sends may go ahead once it has.
    const struct Written {
      GrantWake& wake;
      ~Written() {
        std::lock_guard lock(wake.mutex);
        wake.writing = false;
      }
    } written{*outgoing};
    if (woken) {
      // Grants are picked and marked under the ledger's mutex but sent after
      // it is released: a producer that stops reading must not hold up
      // JavaScript's release, which takes the same mutex.
      std::vector<std::uint64_t> grants;
      {
        std::lock_guard lock(ledger->mutex);
        for (auto& [allocation_id, reservation] : ledger->allocations)
          if (reservation->granted.load(std::memory_order_acquire) && !reservation->announced) {
            reservation->announced = true;
            grants.push_back(allocation_id);
          }
      }
      bool sent = true;
      for (const std::uint64_t allocation_id : grants) {
        Packet grant = blank_packet(PacketType::grant);
        grant.allocation_id = allocation_id;
        if (!(sent = channel->send(grant, 0))) break;
      }
      if (!sent) return sending_failed();
    }
    if (packet && !stopped.load(std::memory_order_acquire) && !channel->send(*packet, 0)) return sending_failed();
  }
}

// Frames whose copy is pending wait in `pending` and go out in arrival
// order; every pending copy is polled on each pass, so one that completes is
// noticed without waiting for the frames ahead of it. Once the connection
// stops, no job is taken until every copy target is idle: resources and
// budget stay charged until the GPU has finished with them, and a drain that
// has not finished a frame lifetime after the stop is reported once.
void Connection::run_gpu_worker() {
  if (path == PresentationPath::relay) {
    run_relay_worker();
    return;
  }
  std::deque<GpuJob> pending;
  bool stall_reported = false;
  std::optional<TimePoint> cleanup_deadline;
  for (;;) {
    const bool stopped_now = stopped.load(std::memory_order_acquire);
    try {
      if (!stopped_now) {
        deliver_ready_frames(pending);
      } else {
        const TimePoint now = std::chrono::steady_clock::now();
        if (!cleanup_deadline) cleanup_deadline = now + std::chrono::milliseconds(frame_lifetime_ms);
        bool busy = false;
        for (auto& [allocation_id, target] : relay_targets) busy = !target->idle() || busy;
        if (busy) {
          if (!stall_reported && now >= *cleanup_deadline) {
            stall_reported = true;
            receiver.emit(std::make_unique<Event>(
                "drain-blocked", "Pontis GPU cleanup is stalled; resources and budget remain retained", id));
          }
          wait_for_gpu_work(pending, true, true);
          continue;
        }
        pending.clear();  // never delivered: their frames go back through the ledger
      }
      GpuJob job;
      {
        std::unique_lock lock(gpu_mutex);
        if (!gpu_jobs.empty()) {
          job = std::move(gpu_jobs.front());
          gpu_jobs.pop_front();
        } else if (gpu_closed && pending.empty()) {
          return;
        }
      }
      if (!job.event && !job.reservation) {
        wait_for_gpu_work(pending, false, stopped_now);
        continue;
      }
      if (job.reservation) {
        relay_targets.erase(job.allocation_id);
        ledger->budget->retire(*job.reservation);
      } else if (!stopped.load(std::memory_order_acquire)) {
        prepare_frame(*job.event, &job.target);
        if (!job.target)
          deliver_frame(job.event);
        else
          pending.push_back(std::move(job));
      }
    } catch (const std::exception& failure_text) {
      fail_connection(failure_text.what());
    }
  }
}

void Connection::deliver_ready_frames(std::deque<GpuJob>& pending) {
  std::string error;
  const auto poll = [&](GpuJob& job) {
    if (job.ready) return;
    if (std::chrono::steady_clock::now() >= job.event->deadline)
      throw std::runtime_error("Native texture relay timed out");
    const int result = job.target->advance(error);
    if (result < 0) throw std::runtime_error(error);
    job.ready = result == 1;
  };
  const auto deliver_head = [&] {
    while (!stopped.load(std::memory_order_acquire) && !pending.empty()) {
      poll(pending.front());
      if (!pending.front().ready) return;
      auto event = std::move(pending.front().event);
      pending.pop_front();
      deliver_frame(event);
    }
  };
  deliver_head();
  for (std::size_t i = 1; !stopped.load(std::memory_order_acquire) && i < pending.size(); ++i) {
    const std::size_t count = pending.size();
    deliver_head();
    if (pending.size() != count) break;
    poll(pending[i]);
  }
  deliver_head();
}

// Blocks until a job is posted, the connection stops or closes, or a poll
// is due: 1 ms while a copy is pending (the simulated GPU has no completion
// event to wait on), the earliest pending deadline, 5 ms in cleanup.
void Connection::wait_for_gpu_work(const std::deque<GpuJob>& pending, bool cleanup, bool stopped_before) {
  std::unique_lock lock(gpu_mutex);
  if (cleanup) {
    gpu_wake.wait_for(lock, std::chrono::milliseconds(5));
    return;
  }
  const auto woken = [&] {
    return !gpu_jobs.empty() || gpu_closed || stopped.load(std::memory_order_acquire) != stopped_before;
  };
  const bool copying = std::ranges::any_of(pending, [](const GpuJob& job) { return !job.ready; });
  if (copying)
    gpu_wake.wait_for(lock, std::chrono::milliseconds(1), woken);
  else
    gpu_wake.wait(lock, woken);
}

void Connection::shut_down() {
  stop();
  {
    std::lock_guard lock(gpu_mutex);
    gpu_closed = true;
  }
  gpu_wake.notify_all();
  if (gpu_thread.joinable()) gpu_thread.join();
  if (sender_thread.joinable()) sender_thread.join();
  ledger->connected.store(false, std::memory_order_release);
  {
    // Not while the sink's thread reads it; closing shuts the socket down,
    // which ends the sink's watch.
    std::lock_guard reading(read_mutex);
    sealed_surfaces.clear();
    std::lock_guard lock(outgoing->mutex);
    channel.reset();
  }
  ledger->retire_idle();
  std::string failure_text;
  {
    std::lock_guard lock(failure_mutex);
    failure_text = failure;
  }
  receiver.emit(std::make_unique<Event>("disconnected", failure_text, id));
  {
    std::unique_lock lock(receiver.drain->mutex);
    while (!receiver.stopping.load(std::memory_order_acquire) &&
           !receiver.events_failed.load(std::memory_order_acquire) && ledger->held_count() != 0)
      receiver.drain->condition.wait(lock);
  }
  const bool drained = ledger->held_count() == 0;
  if (drained) receiver.emit(std::make_unique<Event>("drained", std::string(), id));
  std::string successor_failure;
  {
    std::lock_guard lock(receiver.state_mutex);
    if (receiver.active.get() == this) {
      receiver.retired.push_back(std::move(receiver.active));
      receiver.active.reset();
    }
    if (drained && !receiver.stopping.load(std::memory_order_acquire) && receiver.waiting) {
      // Admitting the successor must never throw out of this thread: a
      // failure is reported as "failed" once the state lock is released.
      try {
        receiver.start(std::move(receiver.waiting));
      } catch (const std::exception& failure_of_start) {
        successor_failure = failure_of_start.what();
      }
    }
  }
  if (!successor_failure.empty()) receiver.fail_channel(successor_failure);
}

}  // namespace zandel_pontis
