#pragma once
// The receiving side of the frame-sharing add-on, free of Node-API: a
// Receiver listens on its endpoint, admits one producer at a time (with at
// most one successor waiting), runs each admitted producer as a Connection
// (its thread, which reads unless the sink does, a sender and a GPU
// worker), records every frame in the
// connection's FrameLedger until JavaScript releases it, and reports
// everything as Events through an EventSink (the add-on's thread-safe
// function). A sink may read the connections on its own thread (the
// JavaScript thread's loop): then a frame costs that thread's one wake-up,
// and the connection's thread only waits for the end. Lock order, outermost
// first: Connection::read_mutex (held while the sink's thread reads, which
// may call into JavaScript and so into every operation below), then
// Receiver::state_mutex, then events_mutex; DrainSignal mutex, ledger mutex,
// failure mutex, budget mutex, GrantWake mutex. Threads are joined with no
// lock held.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "receiver/budget.hpp"
#include "receiver/relay_texture.hpp"
#include "wire/channel.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {

class Connection;
class Receiver;

using TimePoint = std::chrono::steady_clock::time_point;

struct HeldFrame {
  std::uint64_t resource = 0;
  std::uint64_t bytes = 0;
  std::uint64_t allocation_id = 0;
  std::uint64_t frame_id = 0;
  bool delivered = false;
  // The receiver-side copy JavaScript was given, kept while it holds the frame.
  std::shared_ptr<RelayTexture> target;
  // On the copy across adapters: the display slot of that copy, taken until release.
  std::shared_ptr<DisplaySlot> slot;
};

class FrameLedger {
 public:
  FrameLedger(std::shared_ptr<Budget> shared_budget, std::shared_ptr<DrainSignal> drain_signal)
      : budget(std::move(shared_budget)), drain(std::move(drain_signal)) {}
  ~FrameLedger();

  // Removes one held frame; false when it is unknown (or not yet delivered
  // while `require_delivered`). Gives back its surface and, once the
  // connection has ended, the allocations no held frame uses.
  bool release(std::uint64_t delivery_id, bool require_delivered, std::uint64_t* frame_id);
  void retire_idle();
  std::size_t held_count();
  // The packet buffers of ended frame events, taken again by the reader: a
  // frame costs no 16 KB allocation (a request that large also has the
  // allocator merge its small free blocks first, each time).
  std::unique_ptr<Received> spare_buffer();
  void keep_buffer(std::unique_ptr<Received> buffer);

  std::mutex mutex;
  std::map<std::uint64_t, HeldFrame> held;
  std::map<std::uint64_t, std::shared_ptr<Reservation>> allocations;
  const std::shared_ptr<Budget> budget;
  const std::shared_ptr<DrainSignal> drain;
  std::uint64_t held_bytes = 0;
  std::atomic<bool> connected{false};
  std::atomic<bool> open{true};

 private:
  void retire_idle_locked();

  static constexpr std::size_t kSpareBuffers = 8;  // more than a connection's frames in hand
  std::mutex spare_mutex;
  std::array<std::unique_ptr<Received>, kSpareBuffers> spares;
  std::size_t spare_count = 0;  // under spare_mutex
};

struct Event {
  Event() = default;
  // A frame event: it takes the reader's buffer holding its packet, so the
  // packet's 16 KB are not copied.
  explicit Event(std::unique_ptr<Received> frame) : type("frame"), frame_buffer(std::move(frame)) {}
  Event(std::string event_type, std::string event_text, std::uint64_t of_connection = 0)
      : type(std::move(event_type)), text(std::move(event_text)), connection_id(of_connection) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  // An undelivered frame goes back to its ledger (its surface is freed, the
  // producer hears nothing).
  ~Event();

  // JavaScript takes the frame: marks it delivered in its ledger, whose
  // mutex the caller holds; from then on only `release` gives it back.
  // False when the ledger no longer holds it.
  bool hand_over_locked();

  std::string type;
  std::string text;
  std::string adapter_id;
  std::string presentation_adapter_id;
  // A frame event's packet.
  const Packet& packet() const { return frame_buffer->packet; }

  std::unique_ptr<Received> frame_buffer;  // frame events only
  std::uint64_t resource = 0;
  std::uint32_t pid = 0;
  std::uint64_t delivery_id = 0;
  std::uint64_t connection_id = 0;
  std::shared_ptr<FrameLedger> ledger;
  std::weak_ptr<Connection> connection;
  bool handed = false;
  bool source_keyed_mutex = false;
  TimePoint deadline{};
};

// Fails the frame's connection with `text` (first text wins) when it still exists.
void undeliverable(const Event& event, const std::string& text);

enum class QueueStatus { queued, full, closing, failed };

// Where a receiver's events go (on the JavaScript side, a thread-safe
// function with a queue of 256). Every call is non-blocking.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // On `queued` the sink owns the event; otherwise the caller keeps it.
  virtual QueueStatus queue(Event* event) = 0;
  // Drops the listener side's reference to the event queue (called once).
  virtual void release_listener_side() = 0;
  // The listener thread has ended; finish the receiver on the JavaScript side.
  virtual void listener_done() = 0;
  // True when the sink's thread reads every admitted connection itself: once
  // it has taken a connection's "connected" event it watches the socket of
  // the event's connection (Connection::watch_descriptor) and calls
  // Connection::read_ready whenever it is readable.
  virtual bool reads_connections() const { return false; }
  // On the sink's thread, during read_ready: the event is taken now, in the
  // order read (the sink owns it).
  virtual void dispatch_here(Event* event) {
    if (queue(event) != QueueStatus::queued) delete event;
  }
};

// How a connection's frames reach JavaScript, fixed at admission. Memory-file
// producers use `native_surface`; producers on the simulated GPU backend use
// `shared_keyed`/`shared_legacy` when their adapter is the presenting one and
// `relay` otherwise.
enum class PresentationPath { native_surface = 0, shared_keyed = 1, shared_legacy = 2, relay = 3 };

// The path for a producer whose hello named `producer_adapter` with `hello_flags`.
PresentationPath choose_path(const std::string& presentation_adapter, const std::string& producer_adapter,
                             std::uint32_t hello_flags);

// A frame (`event` set) or an allocation's retirement (`reservation` set)
// for a connection's GPU worker. A frame with a `target` is delivered once
// its copy is complete (`ready`). Across adapters a frame holds its
// read-back slot until its upload is issued, then its display slot.
struct GpuJob {
  std::unique_ptr<Event> event;
  std::uint64_t allocation_id = 0;
  std::shared_ptr<Reservation> reservation;
  std::shared_ptr<RelayTexture> target;
  std::shared_ptr<ReadbackSlot> readback;
  std::shared_ptr<DisplaySlot> slot;
  bool ready = false;
  GpuJob() = default;
  GpuJob(GpuJob&&) = default;
  GpuJob& operator=(GpuJob&&) = default;
  ~GpuJob() {
    slot.reset();
    readback.reset();
    target.reset();
    reservation.reset();
  }
};

struct ReceiverOptions {
  std::uint32_t frame_limit = 1;
  std::uint64_t channel_bytes = 1;
  std::uint32_t frame_lifetime_ms = 1;
  std::string presentation_adapter;
  bool relay_latest_only = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Receiver& receiver, std::uint64_t id, Candidate& candidate, const ReceiverOptions& options,
             bool read_by_sink);
  ~Connection();

  void run();
  // Gives the frame's surface back to the producer (see enqueue).
  bool return_frame(std::uint64_t frame_id);
  // When the sink reads (read_by_sink), on its thread: handles what the
  // socket holds now without waiting. False once reading has ended: the
  // caller stops watching and closes its descriptor.
  bool read_ready();
  // A duplicate of the socket for the sink's watch (close-on-exec), or -1
  // once the connection has stopped. It reports a hang-up when the
  // connection's socket is shut down at its end.
  int watch_descriptor();
  bool enqueue(const Packet& packet);
  void stop();
  void fail_connection(const std::string& text);
  bool post(GpuJob& job);
  // The producer's bytes in all (the accept packet's), and across adapters
  // the most one allocation may have: there the producer's surfaces share
  // the channel's bytes with the display and read-back slots.
  std::uint64_t allocation_limit() const;
  std::uint64_t relay_share() const { return channel_bytes / (2 * std::uint64_t{frame_limit} + 2); }

  Receiver& receiver;
  const std::uint64_t id;
  const std::uint32_t peer_pid;
  std::unique_ptr<Channel> channel;
  const std::uint32_t frame_limit;
  const std::uint64_t channel_bytes;
  const std::uint32_t frame_lifetime_ms;
  const std::string presentation_adapter;
  const std::string producer_adapter;
  const bool relay_latest_only;
  const PresentationPath path;
  const bool read_by_sink;
  std::atomic<bool> stopped{false};
  // A send found the producer's socket taking no more packets (the producer
  // closed it or stopped reading): nothing more is sent, and the connection
  // ends once what the producer sent before has been read and handled. Set
  // under outgoing->mutex.
  std::atomic<bool> sends_failed{false};
  // Held by each read; the channel is closed under it.
  std::mutex read_mutex;
  // The thread inside read_ready, under read_mutex (none: a default id).
  std::atomic<std::thread::id> sink_reader{};
  // Under read_mutex; a frame's event takes its buffer and the slot gets a
  // new one. A read of what is waiting fills up to all of them at once.
  static constexpr std::size_t kReadBatch = 4;
  // Reads at one readiness of the socket at most, so that a producer that
  // never lets it run empty cannot keep the thread's other work waiting.
  static constexpr std::size_t kReadsPerWake = 16;
  std::array<std::unique_ptr<Received>, kReadBatch> read_buffers = [] {
    std::array<std::unique_ptr<Received>, kReadBatch> buffers;
    for (auto& buffer : buffers) buffer = std::make_unique<Received>(Received::unfilled);
    return buffers;
  }();
  SealedSurfaces sealed_surfaces;  // memory-file frames' checks, under read_mutex
  std::shared_ptr<FrameLedger> ledger;
  std::thread reader_thread;
  std::thread sender_thread;
  std::thread gpu_thread;
  std::mutex gpu_mutex;
  std::condition_variable gpu_wake;
  // Signalled under gpu_mutex when the connection stops (its thread waits on
  // it while the sink reads).
  std::condition_variable stopped_wake;
  std::deque<GpuJob> gpu_jobs;
  bool gpu_closed = false;
  // Copy target of each legacy allocation; touched by the GPU worker alone.
  std::map<std::uint64_t, std::shared_ptr<RelayTexture>> relay_targets;
  // Across adapters: `frame_limit` display slots and 2 read-back slots, made
  // with the first allocation under the ledger's mutex and kept until the
  // GPU worker ends; each is charged the largest allocation so far.
  std::vector<std::shared_ptr<DisplaySlot>> relay_slots;
  std::vector<std::shared_ptr<ReadbackSlot>> relay_readbacks;
  std::uint64_t relay_slot_bytes = 0;
  std::shared_ptr<GrantWake> outgoing;
  // The return packet, reused under outgoing->mutex: a return costs no 16 KB blank packet.
  KeptPacket returned = kept_packet(PacketType::returned);
  std::mutex failure_mutex;
  std::string failure;

 private:
  // `failed`: this call found the producer's socket taking no more packets.
  bool enqueue_locked(const Packet& packet, bool& failed);
  // Under outgoing->mutex: a send failed; nothing more goes out.
  void mark_sends_failed();
  // After a send failed, with no lock held: ends the connection at once when
  // nothing the producer sent is left to read, else leaves that to the read.
  void after_failed_send();
  // After the producer's socket stopped taking packets, under read_mutex:
  // reads and handles what is left without waiting, to its end. Nothing left
  // but no end (the producer is there and does not read) stops the connection.
  void read_to_the_end();
  // The sender thread's send failed.
  void sending_failed();
  void read_loop();
  // Reads and handles one packet: 1 handled, 0 none within `timeout_ms`, -1
  // reading has ended (the connection is failed where that is the cause).
  int read_packet(std::uint32_t timeout_ms);
  // Reads up to `most` of the packets waiting now without waiting and
  // handles them in order: how many were handled, or -1 as read_packet.
  int read_waiting(std::size_t most = kReadBatch);
  // After a failed read: fails the connection with its cause; -1.
  int reading_ended();
  // Handles one received packet: 1, or -1 when reading has ended.
  int handle_received(std::unique_ptr<Received>& buffer);
  void handle_allocate(const Packet& packet);
  void handle_release(const Packet& packet);
  void handle_frame(std::unique_ptr<Received>& buffer, TimePoint arrival);
  bool handle_control(const Packet& packet);
  // Inspects the frame's texture; on `shared_legacy` a legacy texture gets
  // its copy issued into `target` (required there). A memory file read by
  // the reader comes with its `file`. Throws the refusal text.
  void prepare_frame(Event& event, std::shared_ptr<RelayTexture>* target = nullptr,
                     const SurfaceFile* file = nullptr);
  void deliver_ready_frames(std::deque<GpuJob>& pending);
  void wait_for_gpu_work(const std::deque<GpuJob>& pending, bool cleanup, bool stopped_before);
  // `here`: on the sink's thread during read_ready.
  void deliver_frame(std::unique_ptr<Event>& event, bool here = false);
  // Under the ledger's mutex: the allocation's reservation and the growth of
  // every relay slot it causes, requested as one group.
  std::shared_ptr<Reservation> reserve_relay_allocation(std::uint64_t allocation, std::uint64_t bytes);
  // The GPU worker across adapters (relay_worker.cpp).
  void run_relay_worker();
  void shut_down();
  void run_sender();
  void run_gpu_worker();
};

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  Receiver(ReceiverOptions options, std::shared_ptr<Budget> budget);
  ~Receiver();

  // Makes the endpoint and its listener; throws with the failure's text.
  void open_endpoint();
  // Starts the listener thread; events go to `sink`, which must outlive it.
  void start_listening(EventSink* sink);
  std::string tx() const { return endpoint_text(endpoint); }

  // `here`: called on the sink's thread while it reads a connection; the
  // event is dispatched at once rather than queued.
  bool emit(std::unique_ptr<Event> event, bool here = false);
  void stop();
  void fail_channel(const std::string& message);
  void join_retired();
  // Under state_mutex: admits a candidate (see the listener).
  void start(std::unique_ptr<Candidate> candidate);
  bool refuse(Candidate& candidate, const std::string& code);

  // The JavaScript thread's operations.
  bool send_control(std::uint64_t connection_id, const Packet& control);
  bool release_frame(std::uint64_t delivery_id);
  void join_listener();
  // Ends event delivery for good: the owner was collected or the environment is going.
  void close_events();
  // Drops the listener side's reference once (under events_mutex).
  void release_listener_events();

  const ReceiverOptions options;
  const std::shared_ptr<Budget> budget;
  const std::shared_ptr<DrainSignal> drain = std::make_shared<DrainSignal>();
  Endpoint endpoint;
  std::atomic<std::uint64_t> next_delivery_id{1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> events_failed{false};
  std::atomic<bool> listener_done{false};

  std::mutex state_mutex;
  std::uint64_t next_connection_id = 1;
  std::shared_ptr<Connection> active;
  std::unique_ptr<Candidate> waiting;
  std::vector<std::shared_ptr<Connection>> retired;
  std::unique_ptr<Listener> listener;

 private:
  void run_listener();
  bool listener_turn();  // false: leave the loop
  void place(std::unique_ptr<Candidate> candidate);

  std::mutex events_mutex_;
  bool events_closed_ = false;
  bool listener_reference_released_ = false;
  EventSink* sink_ = nullptr;
  std::thread listener_thread_;
};

}  // namespace zandel_pontis
