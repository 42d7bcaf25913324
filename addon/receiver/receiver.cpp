// The receiver: its listener thread, producer admission and the operations
// that JavaScript calls.
#include "receiver/receiver.hpp"

#include <stdexcept>

namespace zandel_pontis {

namespace {

// Runs the listener thread, which admits one producer, parks at most one successor and refuses the
// rest, while other threads stop the receiver, send controls and release frames. Each loop turn
// joins retired connections, polls the parked successor and accepts for one short slice, so stop
// flags are seen soon. state_mutex guards the active, waiting and retired connections and the
// listener; callers copy shared pointers out of it before joining or sending. Every event passes
// through emit, and one refused event closes delivery and ends the loop.
constexpr std::uint32_t kAcceptSliceMs = 100;

}  // namespace

Receiver::Receiver(ReceiverOptions receiver_options, std::shared_ptr<Budget> shared_budget)
    : options(std::move(receiver_options)), budget(std::move(shared_budget)) {}

Receiver::~Receiver() {
  if (listener_thread_.joinable()) {
    // The listener thread's lambda owns a reference, so the last one may be dropped on that very
    // thread, and a thread cannot join itself.
    if (listener_thread_.get_id() == std::this_thread::get_id())
      listener_thread_.detach();
    else
      listener_thread_.join();
  }
}

void Receiver::open_endpoint() {
  endpoint.pid = process_id();
  endpoint.credential = token();
  endpoint.name = transport_name(token());
  listener = listen(endpoint, options.frame_lifetime_ms);
}

void Receiver::start_listening(EventSink* sink) {
  sink_ = sink;
  listener_thread_ = std::thread([self = shared_from_this()] { self->run_listener(); });
}

bool Receiver::emit(std::unique_ptr<Event> event, bool here) {
  std::unique_lock lock(events_mutex_);
  if (events_closed_ || listener_reference_released_ || !sink_) return false;
  if (here) {
    // The sink is torn down only on its own thread, which is this one.
    lock.unlock();
    sink_->dispatch_here(event.release());
    return true;
  }
  // The sink gets a raw pointer while event still owns it; ownership passes only on queued, so
  // every other status leaves the event to be destroyed here.
  const QueueStatus status = sink_->queue(event.get());
  if (status == QueueStatus::queued) {
    event.release();  // the sink owns it now
    return true;
  }
  // One refused event ends delivery for good.
  if (status != QueueStatus::closing) sink_->release_listener_side();
  // Shares this flag with release_listener_events, so the sink's reference is dropped once
  // whichever path comes first.
  listener_reference_released_ = true;
  events_closed_ = true;
  lock.unlock();
  // Destroyed after unlocking, since ~Event may release a frame and take the ledger's locks.
  event.reset();
  events_failed.store(true, std::memory_order_release);
  drain->notify();
  return false;
}

void Receiver::release_listener_events() {
  std::lock_guard lock(events_mutex_);
  if (!listener_reference_released_ && sink_) sink_->release_listener_side();
  listener_reference_released_ = true;
}

void Receiver::close_events() {
  {
    std::lock_guard lock(events_mutex_);
    events_closed_ = true;
  }
  release_listener_events();
}

void Receiver::stop() {
  std::shared_ptr<Connection> current;
  std::unique_ptr<Candidate> successor;
  {
    std::lock_guard lock(state_mutex);
    // Only the first caller goes on; later ones return at once, without waiting for the shutdown.
    // Setting the flag under state_mutex means place either sees it or has already stored its
    // candidate where this call finds it.
    if (stopping.exchange(true)) return;
    current = active;
    successor = std::move(waiting);
    // run_listener resets the listener under the same mutex, so the pointer cannot vanish during
    // the call.
    if (listener) listener->interrupt();
  }
  if (successor) refuse(*successor, "channel-closed");
  if (current) current->stop();
  drain->notify();
}

void Receiver::fail_channel(const std::string& message) {
  emit(std::make_unique<Event>("failed", message));
  stop();
}

void Receiver::join_retired() {
  std::vector<std::shared_ptr<Connection>> copies;
  {
    std::lock_guard lock(state_mutex);
    // The copy keeps the connections alive while they are joined with no lock held.
    copies = retired;
  }
  for (auto& connection : copies)
    if (connection->reader_thread.joinable()) connection->reader_thread.join();
  {
    std::lock_guard lock(state_mutex);
    // A joined connection stays listed while its ledger holds frames, because release_frame
    // searches this list for late releases.
    std::erase_if(retired, [](const std::shared_ptr<Connection>& connection) {
      return !connection->reader_thread.joinable() && connection->ledger->held_count() == 0;
    });
  }
}

bool Receiver::refuse(Candidate& candidate, const std::string& code) {
  Packet close = blank_packet(PacketType::close);
  set_text(close, code);
  if (candidate.channel) candidate.channel->send(close, 0);
  // Dropping the channel leaves the candidate unusable; the caller still owns and discards the
  // object.
  candidate.channel.reset();
  return emit(std::make_unique<Event>("rejected", code));
}

void Receiver::start(std::unique_ptr<Candidate> candidate) {
  // The id is used up even when construction fails, so ids may have gaps but do not repeat.
  const std::uint64_t id = next_connection_id++;
  std::shared_ptr<Connection> connection;
  try {
    connection = std::make_shared<Connection>(*this, id, *candidate, options, sink_ && sink_->reads_connections());
  } catch (const std::exception& failure) {
    emit(std::make_unique<Event>("rejected", failure.what()));
    return;
  }
  connection->channel->bind_connection(id);
  Packet accept = blank_packet(PacketType::accept);
  // Keeps the low three bits of the hello's flags: 13 (binary 1101) gives 5.
  accept.stride = candidate->received.packet.flags & 7u;
  accept.flags = options.frame_limit;
  accept.bytes = connection->allocation_limit();
  if (!connection->channel->send(accept, 0)) return;  // the producer is gone: dropped silently
  // Set before the connected event goes out, because send_control refuses a connection whose
  // ledger is not marked connected.
  connection->ledger->connected.store(true, std::memory_order_release);
  active = connection;
  auto connected = std::make_unique<Event>("connected", std::string(), id);
  connected->pid = connection->peer_pid;
  connected->connection = connection;  // the sink that reads starts watching it here
  emit(std::move(connected));
  // Started last, so the connected event comes before anything run() emits.
  connection->reader_thread = std::thread([connection] { connection->run(); });
}

void Receiver::run_listener() {
  try {
    while (!stopping.load(std::memory_order_acquire) && !events_failed.load(std::memory_order_acquire) &&
           listener_turn()) {
    }
  } catch (const std::exception& failure) {
    fail_channel(failure.what());
  }
  // Covers exits where nobody has called stop yet, such as events_failed; otherwise it does
  // nothing.
  stop();
  std::shared_ptr<Connection> current;
  {
    std::lock_guard lock(state_mutex);
    listener.reset();
    current = active;
  }
  // Joined without state_mutex, after stop has told the connection to end.
  if (current && current->reader_thread.joinable()) current->reader_thread.join();
  join_retired();
  release_listener_events();
  listener_done.store(true, std::memory_order_release);
  if (sink_) sink_->listener_done();
}

bool Receiver::listener_turn() {
  join_retired();
  {
    std::lock_guard lock(state_mutex);
    if (waiting) {
      Received early;
      // Polls without waiting. A successor has not been accepted yet, so any packet from it gets
      // it refused, a negative result drops it silently, and 0 leaves it parked.
      const int got = waiting->channel->receive(early, 0);
      if (got == 1) {
        // The early packet may carry a surface, which nothing else would free.
        release_resource(early.resource);
        refuse(*waiting, "invalid-credential");
        waiting.reset();
      } else if (got < 0) {
        waiting.reset();
      }
    }
  }
  auto candidate = std::make_unique<Candidate>();
  Listener* current = nullptr;
  {
    std::lock_guard lock(state_mutex);
    current = listener.get();
  }
  // Used outside the lock because only this thread resets listener. A slice that passes with no
  // producer returns 0 and the loop goes on.
  const int accepted = current ? current->accept(*candidate, kAcceptSliceMs) : -1;
  if (accepted == 1) {
    const std::string code = hello_refusal(candidate->received.packet, endpoint.credential);
    if (!code.empty())
      refuse(*candidate, code);
    else
      place(std::move(candidate));
  } else if (accepted < 0) {
    // stop interrupts accept, so a negative result is reported as a failure only when no shutdown
    // is under way.
    if (!stopping.load(std::memory_order_acquire) && !events_failed.load(std::memory_order_acquire)) {
      emit(std::make_unique<Event>("failed", "Pontis channel listener failed"));
      stop();
    }
    return false;
  }
  return true;
}

// While the active connection is still connected, a newcomer is refused as busy. Once that
// connection has ended but still occupies active, one newcomer is parked and the next is refused.
void Receiver::place(std::unique_ptr<Candidate> candidate) {
  std::lock_guard lock(state_mutex);
  if (stopping.load(std::memory_order_acquire))
    refuse(*candidate, "channel-closed");
  else if (!active)
    start(std::move(candidate));
  else if (active->ledger->connected.load(std::memory_order_acquire) || waiting)
    refuse(*candidate, "channel-busy");
  else
    waiting = std::move(candidate);
}

bool Receiver::send_control(std::uint64_t connection_id, const Packet& control) {
  std::shared_ptr<Connection> current;
  {
    std::lock_guard lock(state_mutex);
    current = active;
  }
  // Not under state_mutex: a failed send may take the connection's read_mutex.
  return current && current->id == connection_id && current->ledger->connected.load(std::memory_order_acquire) &&
         current->enqueue(control);
}

bool Receiver::release_frame(std::uint64_t delivery_id) {
  std::shared_ptr<Connection> current;
  std::vector<std::shared_ptr<Connection>> earlier;  // usually none: nothing is allocated
  {
    std::lock_guard lock(state_mutex);
    current = active;
    earlier = retired;
  }
  // Index 0 is the active connection and i is earlier[i - 1]: with two retired ones, i runs 0, 1,
  // 2. The first ledger that releases the id ends the search.
  for (std::size_t i = 0; i <= earlier.size(); ++i) {
    const std::shared_ptr<Connection>& connection = i == 0 ? current : earlier[i - 1];
    if (!connection) continue;
    std::uint64_t frame_id = 0;
    if (!connection->ledger->release(delivery_id, true, &frame_id)) continue;
    if (connection->path != PresentationPath::native_surface) {
      // A released frame may free a copy target the GPU worker waits for;
      // memory-file frames have none, and their worker is left asleep.
      std::lock_guard gpu_lock(connection->gpu_mutex);
      connection->gpu_wake.notify_all();
    }
    // Without a frame id or a connected producer there is nobody to tell, yet the release still
    // counts as done.
    if (frame_id != 0 && connection->ledger->connected.load(std::memory_order_acquire)) {
      // A producer that cannot be told its surface is free ends the connection.
      if (!connection->return_frame(frame_id)) connection->stop();
    }
    return true;
  }
  return false;
}

void Receiver::join_listener() {
  // Does nothing on the listener thread itself or when the thread was never started or is already
  // joined.
  if (listener_thread_.joinable() && listener_thread_.get_id() != std::this_thread::get_id()) listener_thread_.join();
}

}  // namespace zandel_pontis
