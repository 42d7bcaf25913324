// The flat client interface against a receiver in this process, and the
// connection's answers to a producer that breaks the protocol.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "open_copies.hpp"
#include "pontis-client/pontis_client.h"
#include "receiver/receiver.hpp"
#include "support/time_factor.hpp"
#include "wire/keyed_mutex.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {
namespace {

// Records events the way JavaScript would receive them; frames are handed
// over (delivered) as they arrive.
class RecordingSink final : public EventSink {
 public:
  QueueStatus queue(Event* event) override {
    std::lock_guard lock(mutex_);
    if (event->type == "frame") {
      std::lock_guard ledger_lock(event->ledger->mutex);
      event->hand_over_locked();
    }
    events_.emplace_back(event);
    changed_.notify_all();
    return QueueStatus::queued;
  }
  void release_listener_side() override {}
  void listener_done() override {}

  std::size_t count(const std::string& type) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(events_, [&](const auto& event) { return event && event->type == type; }));
  }

  // The first event of `type` not taken yet (waits up to 10 s).
  std::unique_ptr<Event> next(const std::string& type) {
    std::unique_lock lock(mutex_);
    std::unique_ptr<Event> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (auto& event : events_)
        if (event && event->type == type) {
          found = std::move(event);
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Event>> events_;
};

// Reads each admitted connection as the event loop's watch does: waits
// for its socket, then Connection::read_ready, until that ends. Reading
// starts only once the test lets it, so what the producer sent before is
// all waiting at the first read.
class ReadingSink final : public EventSink {
 public:
  ~ReadingSink() override {
    let_read();
    join_readers();
  }
  QueueStatus queue(Event* event) override {
    if (event->type == "connected") watch(event->connection);
    return recorded.queue(event);
  }
  void release_listener_side() override {}
  void listener_done() override {}
  bool reads_connections() const override { return true; }
  void dispatch_here(Event* event) override {
    if (while_reading) while_reading(*event);
    EventSink::dispatch_here(event);
  }

  void let_read() {
    std::call_once(opened_, [&] { gate_.set_value(); });
  }
  void join_readers() {
    std::lock_guard lock(mutex_);
    for (auto& reader : readers_)
      if (reader.joinable()) reader.join();
  }

  RecordingSink recorded;
  // Called on the reading thread with each event it hands over (set before let_read).
  std::function<void(const Event&)> while_reading;
  // How many times the reading threads have called read_ready.
  std::atomic<int> readinesses{0};

 private:
  void watch(const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    const int fd = connection ? connection->watch_descriptor() : -1;
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    readers_.emplace_back([this, fd, weak, gate = opens_] {
      gate.wait();
      for (;;) {
        pollfd socket{fd, POLLIN, 0};
        if (::poll(&socket, 1, 100) < 0) break;
        const auto reading = weak.lock();
        if (reading) readinesses.fetch_add(1);
        if (!reading || !reading->read_ready()) break;
      }
      ::close(fd);
    });
  }

  std::promise<void> gate_;
  std::shared_future<void> opens_ = gate_.get_future().share();
  std::once_flag opened_;
  std::mutex mutex_;
  std::vector<std::thread> readers_;
};

// A frame lifetime that a test waits out: long enough on a loaded machine
// for everything the frame should get done before it.
const std::uint32_t kShortLifetimeMs =
    static_cast<std::uint32_t>(velmora::test::scaled(std::chrono::milliseconds(300)).count());

template <class Sink>
struct RunningWith {
  Sink sink;
  std::shared_ptr<Receiver> receiver;

  explicit RunningWith(std::uint32_t frame_limit, std::uint64_t channel_bytes = 1 << 20,
                   std::string presentation_adapter = {}, std::uint32_t frame_lifetime_ms = 10000,
                   bool latest_only = false) {
    ReceiverOptions options;
    options.relay_latest_only = latest_only;
    options.frame_limit = frame_limit;
    options.channel_bytes = channel_bytes;
    options.frame_lifetime_ms = frame_lifetime_ms;
    options.presentation_adapter = std::move(presentation_adapter);
    receiver = std::make_shared<Receiver>(options, std::make_shared<Budget>(channel_bytes));
    receiver->open_endpoint();
    receiver->start_listening(&sink);
  }
  ~RunningWith() {
    receiver->stop();
    receiver->join_listener();
  }
};
using Running = RunningWith<RecordingSink>;

zandel_pontis_surface* acquire_when_granted(zandel_pontis_client* client, std::uint32_t w, std::uint32_t h) {
  zandel_pontis_activity activity;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (auto* surface = zandel_pontis_acquire(client, w, h)) return surface;
    if (zandel_pontis_poll(client, 100, &activity) < 0) return nullptr;
  }
  return nullptr;
}

TEST(PontisClient, FramesGoOutAndComeBackThroughTheReceiver) {
  Running running(1);  // one surface: the next acquire must wait for the return
  char error[64] = {};
  zandel_pontis_client* client = zandel_pontis_connect(running.receiver->tx().c_str(), error, sizeof error);
  ASSERT_NE(client, nullptr) << error;
  zandel_pontis_surface* surface = acquire_when_granted(client, 16, 8);
  ASSERT_NE(surface, nullptr);
  std::vector<std::uint8_t> pixels(16 * 4 * 8, 0x5a);
  EXPECT_EQ(zandel_pontis_write_bgra(surface, pixels.data(), 64), 1);
  EXPECT_EQ(zandel_pontis_submit(client, surface, 0, ""), 0);
  EXPECT_EQ(zandel_pontis_submit(client, surface, 1, "meta"), 1);
  EXPECT_EQ(zandel_pontis_submit(client, surface, 2, "again"), 0);  // in flight
  const auto frame = running.sink.next("frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(packet_text(frame->packet()), "meta");
  EXPECT_EQ(frame->adapter_id, "memfd");
  EXPECT_EQ(std::memcmp(zandel_pontis_surface_native(surface), pixels.data(), 64), 0);
  EXPECT_TRUE(running.receiver->release_frame(frame->delivery_id));
  EXPECT_FALSE(running.receiver->release_frame(frame->delivery_id));
  // The returned packet makes the same surface available again.
  EXPECT_EQ(acquire_when_granted(client, 16, 8), surface);
  zandel_pontis_close(client);
  EXPECT_EQ(running.sink.next("disconnected")->text, "");
}

TEST(PontisClient, LatestFramesWaitForAnInFlightSlotAndTheNewestWins) {
  Running running(3);
  char error[64] = {};
  zandel_pontis_client* client = zandel_pontis_connect(running.receiver->tx().c_str(), error, sizeof error);
  ASSERT_NE(client, nullptr) << error;
  zandel_pontis_surface* surfaces[3];
  for (auto& surface : surfaces) {
    surface = acquire_when_granted(client, 4, 4);
    ASSERT_NE(surface, nullptr);
  }
  EXPECT_EQ(zandel_pontis_submit_latest(client, surfaces[0], 1, "one"), 1);
  EXPECT_EQ(zandel_pontis_submit_latest(client, surfaces[1], 2, "two"), 1);
  EXPECT_EQ(zandel_pontis_submit_latest(client, surfaces[2], 3, "three"), 1);  // queued: limit 3 - 1 in flight
  auto first = running.sink.next("frame");
  auto second = running.sink.next("frame");
  ASSERT_NE(second, nullptr);
  // Acquiring again hands back the queued surface with its frame dropped.
  EXPECT_EQ(zandel_pontis_acquire(client, 4, 4), surfaces[2]);
  EXPECT_EQ(zandel_pontis_submit_latest(client, surfaces[2], 4, "four"), 1);
  EXPECT_TRUE(running.receiver->release_frame(first->delivery_id));
  zandel_pontis_activity activity;
  std::unique_ptr<Event> queued;
  for (int attempt = 0; attempt < 50 && !queued; ++attempt) {
    zandel_pontis_poll(client, 100, &activity);
    queued = running.sink.next("frame");
  }
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->packet().frame_id, 4u);
  EXPECT_EQ(packet_text(queued->packet()), "four");
  EXPECT_EQ(queued->packet().flags, 1u);
  zandel_pontis_close(client);
}

// The hello of a producer that knows the receiver's credential.
template <class Sink>
Packet hello_for(const RunningWith<Sink>& running) {
  Packet hello = blank_packet(PacketType::hello);
  hello.flags = HelloFlag::transferable_tx | HelloFlag::producer_local_handles;
  std::memcpy(hello.credential, running.receiver->endpoint.credential.data(), 64);
  return hello;
}

// A producer speaking the protocol by hand: connected, admitted and bound.
template <class Sink>
std::unique_ptr<Channel> admitted(const RunningWith<Sink>& running, const Packet& hello) {
  auto channel = connect_channel(parse_endpoint(running.receiver->tx()), {});
  EXPECT_TRUE(channel->send(hello, 0));
  Received accept;
  EXPECT_EQ(channel->receive(accept, 5000), 1);
  EXPECT_EQ(accept.packet.type, static_cast<std::uint32_t>(PacketType::accept));
  channel->bind_connection(parse_connection(accept.packet.credential));
  return channel;
}

template <class Sink>
std::unique_ptr<Channel> admitted(const RunningWith<Sink>& running) {
  return admitted(running, hello_for(running));
}

TEST(PontisConnection, ProtocolFaultsEndTheConnectionWithTheirText) {
  const auto with = [](PacketType type, auto&& change) {
    Packet packet = blank_packet(type);
    change(packet);
    return packet;
  };
  const auto nothing = [](Packet&) {};
  const struct {
    Packet packet;
    bool with_surface;
    std::string text;
  } cases[] = {
      {with(PacketType::allocate, [](Packet& p) { p.bytes = 4096; }), false, "Invalid pontis allocation request"},
      {with(PacketType::allocate, [](Packet& p) { p.allocation_id = 1; p.bytes = (1 << 20) + 1; }), false,
       "Invalid pontis allocation request"},
      {with(PacketType::release, nothing), true, "Unexpected pontis message"},
      {with(PacketType::accept, nothing), false, "Unexpected pontis message"},
      {with(PacketType::close, nothing), true, "Unexpected pontis message"},
      {with(PacketType::control, [](Packet& p) { p.version = 2; }), false,
       "Pontis protocol mismatch: producer version 2, receiver version 1"},
      {with(PacketType::control, [](Packet& p) { std::memset(p.text, 'x', kTextSize); }), false,
       "Pontis producer sent an invalid packet"},
      {with(PacketType::frame, [](Packet& p) { p.frame_id = 1; p.width = 4; p.height = 4; p.stride = 16; }), false,
       "Invalid pontis frame fields"},
      {with(PacketType::frame, [](Packet& p) { p.frame_id = 1; p.width = 4; p.height = 4; p.stride = 15; }), true,
       "Invalid pontis frame fields"},
      {with(PacketType::frame,
            [](Packet& p) { p.frame_id = 1; p.allocation_id = 9; p.width = 4; p.height = 4; p.stride = 16; }),
       true, "Pontis frame budget or identifier violated"},
      {with(PacketType::close, nothing), false, ""},
  };
  for (const auto& [packet, with_surface, text] : cases) {
    Running running(2);
    auto channel = admitted(running);
    const int surface = with_surface ? create_surface(4096) : 0;
    ASSERT_TRUE(channel->send(packet, static_cast<std::uint64_t>(surface)));
    release_resource(static_cast<std::uint64_t>(surface));
    const auto disconnected = running.sink.next("disconnected");
    ASSERT_NE(disconnected, nullptr) << text;
    EXPECT_EQ(disconnected->text, text);
  }
}

// Where the event loop's thread reads, what is waiting is read in one go
// and handled in order: a fault part-way fails the connection after the
// packets before it, and the surface of a packet after it is closed unread.
TEST(PontisConnection, AReadingLoopHandlesWhatIsWaitingInOrderUpToAFault) {
  RunningWith<ReadingSink> running(2);
  auto channel = admitted(running);
  const int surface = create_surface(4096);
  ASSERT_GE(surface, 0);
  Packet first = blank_packet(PacketType::control);
  set_text(first, "first");
  Packet invalid = blank_packet(PacketType::control);
  std::memset(invalid.text, 'x', kTextSize);
  Packet frame = blank_packet(PacketType::frame);
  frame.frame_id = 1;
  frame.allocation_id = 1;
  frame.width = frame.height = 4;
  frame.stride = 16;
  ASSERT_TRUE(channel->send(first, 0));
  ASSERT_TRUE(channel->send(invalid, 0));
  ASSERT_TRUE(channel->send(frame, static_cast<std::uint64_t>(surface)));
  running.sink.let_read();

  const auto message = running.sink.recorded.next("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text, "first");
  const auto disconnected = running.sink.recorded.next("disconnected");
  ASSERT_NE(disconnected, nullptr);
  EXPECT_EQ(disconnected->text, "Pontis producer sent an invalid packet");
  running.sink.join_readers();
  EXPECT_EQ(running.sink.recorded.count("frame"), 0u);
  EXPECT_EQ(open_copies(surface), 1);  // ours only
  release_resource(static_cast<std::uint64_t>(surface));
}

// The first packet waiting is handled before the rest are read: a frame's
// return can then reach the producer while this thread handles the others.
// The rest are read in batches until the socket is empty, all at the same
// readiness: nothing sent before it waits for another wake-up.
TEST(PontisConnection, AReadHandlesTheFirstWaitingPacketBeforeReadingTheRest) {
  RunningWith<ReadingSink> running(2);
  auto channel = admitted(running);
  constexpr int kSent = 8;  // more than the first read and one batch take; fits the socket's buffer
  std::vector<int> unread;   // bytes the producer has sent that the receiver had not read, at each message
  std::vector<int> readiness;  // the readiness each message was handled at
  running.sink.while_reading = [&](const Event& event) {
    int bytes = -1;
    if (event.type != "message" || ::ioctl(channel->descriptor(), SIOCOUTQ, &bytes) != 0) return;
    unread.push_back(bytes);
    readiness.push_back(running.sink.readinesses.load());
  };
  for (int i = 0; i < kSent; ++i) {
    Packet message = blank_packet(PacketType::control);
    set_text(message, std::to_string(i));
    ASSERT_TRUE(channel->send(message, 0));
  }
  running.sink.let_read();

  for (int i = 0; i < kSent; ++i) {
    const auto message = running.sink.recorded.next("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, std::to_string(i));
  }
  ASSERT_EQ(unread.size(), static_cast<std::size_t>(kSent));
  EXPECT_GE(unread[0], static_cast<int>((kSent - 1) * sizeof(Packet)));  // all but the first still in the socket
  EXPECT_LT(unread[1], unread[0]);                                       // the rest read in batches
  EXPECT_EQ(unread[kSent - 1], 0);
  EXPECT_EQ(readiness, std::vector<int>(kSent, 1));
}

// A producer's wait blocks in its read: bounded by its time-out, and ended
// by an interrupt from another thread at once and for good.
TEST(PontisChannel, AProducersWaitEndsAtItsTimeOutOrOnInterrupt) {
  Running running(1);
  auto channel = admitted(running);
  Received nothing;
  EXPECT_EQ(channel->receive(nothing, 20), 0);
  auto waiting = std::async(std::launch::async, [&] {
    Received out;
    return channel->receive(out, 0xFFFFFFFFu);  // no time-out: only the interrupt ends it
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the wait begin (either way it must end)
  channel->interrupt();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_EQ(channel->receive(nothing, 20), -1);
}

TEST(PontisConnection, AProducerThatStopsReadingCannotHoldUpRelease) {
  // 64 grants fill the socket's buffer long before they are all sent: the
  // sender blocks in a send, which must not hold the ledger that release takes.
  Running running(64, std::uint64_t{64} << 12);
  auto channel = admitted(running);
  for (std::uint64_t allocation = 1; allocation <= 64; ++allocation) {
    Packet allocate = blank_packet(PacketType::allocate);
    allocate.allocation_id = allocation;
    allocate.bytes = 4096;
    ASSERT_TRUE(channel->send(allocate, 0));
  }
  for (int attempt = 0; attempt < 1000 && running.receiver->budget->granted() < (std::uint64_t{64} << 12); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(running.receiver->budget->granted(), std::uint64_t{64} << 12);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the sender reach the full buffer
  auto release = std::async(std::launch::async, [&] { return running.receiver->release_frame(1); });
  ASSERT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(release.get());
}

// Takes `room` events, then answers that its queue is full.
class FullSink final : public EventSink {
 public:
  explicit FullSink(int room) : room_(room) {}
  QueueStatus queue(Event* event) override {
    std::lock_guard lock(mutex_);
    if (room_ == 0) return QueueStatus::full;
    --room_;
    delete event;
    return QueueStatus::queued;
  }
  void release_listener_side() override {
    std::lock_guard lock(mutex_);
    ++released_;
  }
  void listener_done() override {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The number of releases once the listener has ended, or -1.
  int released_when_done() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; }) ? released_ : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int room_;
  int released_ = 0;
  bool done_ = false;
};

TEST(PontisReceiver, TheFirstEventThatCannotBeQueuedShutsTheReceiverDown) {
  FullSink sink(1);  // room for "connected" only
  ReceiverOptions options;
  options.frame_limit = 1;
  options.channel_bytes = 4096;
  options.frame_lifetime_ms = 10000;
  auto receiver = std::make_shared<Receiver>(options, std::make_shared<Budget>(4096));
  receiver->open_endpoint();
  receiver->start_listening(&sink);
  char error[64] = {};
  zandel_pontis_client* client = zandel_pontis_connect(receiver->tx().c_str(), error, sizeof error);
  ASSERT_NE(client, nullptr) << error;
  ASSERT_EQ(zandel_pontis_send(client, "{}"), 1);  // its "message" event finds the queue full
  EXPECT_EQ(sink.released_when_done(), 1);         // released once, by the failed event
  EXPECT_TRUE(receiver->events_failed.load());
  EXPECT_TRUE(receiver->stopping.load());
  zandel_pontis_activity activity;
  EXPECT_EQ(zandel_pontis_poll(client, 100, &activity), -1);  // the producer's channel was closed
  receiver->join_listener();
  zandel_pontis_close(client);
}

TEST(PontisConnection, APacketForAnotherConnectionIsRefused) {
  Running running(2);
  auto channel = admitted(running);
  channel->bind_connection(channel->connection + 1);
  ASSERT_TRUE(channel->send(blank_packet(PacketType::control), 0));
  EXPECT_EQ(running.sink.next("disconnected")->text, "Pontis producer sent a packet for another connection");
}

TEST(PontisConnection, ClosingRefusesTheWaitingSuccessorWithChannelClosed) {
  Running running(2);
  char error[64] = {};
  zandel_pontis_client* first = zandel_pontis_connect(running.receiver->tx().c_str(), error, sizeof error);
  ASSERT_NE(first, nullptr) << error;
  zandel_pontis_surface* surface = acquire_when_granted(first, 4, 4);
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(zandel_pontis_submit(first, surface, 1, ""), 1);
  const auto held = running.sink.next("frame");  // held by "JavaScript": the connection cannot drain
  zandel_pontis_close(first);
  ASSERT_NE(running.sink.next("disconnected"), nullptr);

  auto successor = connect_channel(parse_endpoint(running.receiver->tx()), {});
  ASSERT_TRUE(successor->send(hello_for(running), 0));
  bool waiting = false;
  for (int attempt = 0; attempt < 1000 && !waiting; ++attempt) {
    {
      std::lock_guard lock(running.receiver->state_mutex);
      waiting = running.receiver->waiting != nullptr;
    }
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting);
  running.receiver->stop();
  Received refusal;
  ASSERT_EQ(successor->receive(refusal, 5000), 1);
  EXPECT_EQ(refusal.packet.type, static_cast<std::uint32_t>(PacketType::close));
  EXPECT_EQ(packet_text(refusal.packet), "channel-closed");
  EXPECT_EQ(running.sink.next("rejected")->text, "channel-closed");
}

// Producers on the simulated GPU backend. Each runs in a child process: it
// connects with a simulated device, writes `frames` frames of 0x3c bytes
// (each in a surface it waits for; holding its keyed mutex afterwards when
// `hold_keyed`) and submits them, then waits until the receiver goes away.
pid_t simulated_producer(const Running& running, const char* adapter, bool keyed, bool hold_keyed, int frames = 1) {
  const std::string endpoint = running.receiver->tx();
  const pid_t child = ::fork();
  if (child != 0) return child;
  char error[128] = {};
  zandel_pontis_client* client =
      zandel_pontis_connect_with_device(endpoint.c_str(), zandel_pontis_simulated_device(adapter, keyed), error,
                                        sizeof error);
  if (!client) ::_exit(2);
  for (int frame = 1; frame <= frames; ++frame) {
    zandel_pontis_surface* surface = acquire_when_granted(client, 8, 4);
    std::vector<std::uint8_t> pixels(8 * 4 * 4, 0x3c);
    if (!surface || zandel_pontis_write_bgra(surface, pixels.data(), 32) != 1) ::_exit(3);
    if (hold_keyed && KeyedMutex(static_cast<std::atomic<std::uint32_t>*>(zandel_pontis_surface_keyed_mutex(surface)))
                              .acquire(0, 0) != KeyedResult::acquired)
      ::_exit(4);
    if (zandel_pontis_submit(client, surface, static_cast<std::uint64_t>(frame), "sim") != 1) ::_exit(5);
  }
  zandel_pontis_activity activity;
  for (int attempt = 0; attempt < 600 && zandel_pontis_poll(client, 100, &activity) >= 0; ++attempt) {
  }
  ::_exit(0);
}

TEST(PontisSimulatedGpu, FramesFromAnotherProcessFollowTheirPresentationPath) {
  const struct {
    const char* presentation;
    const char* adapter;
    bool keyed;
    bool hold_keyed;
    std::uint32_t lifetime_ms;
    std::string failure;  // empty: the frame is delivered
  } cases[] = {
      {"0:1", "0:1", true, false, 10000, ""},
      // The producer never gives its keyed mutex back: the inspection gives up at the frame's deadline.
      {"0:1", "0:1", true, true, kShortLifetimeMs, "Producer keyed mutex acquisition failed or timed out"},
      // A legacy texture is delivered as the receiver's own copy.
      {"0:1", "0:1", false, false, 10000, ""},
      // Across adapters every frame is read back and uploaded into a display texture.
      {"0:2", "0:1", true, false, 10000, ""},
      {"0:2", "0:1", false, false, 10000, ""},
      {"", "0:1", true, false, 10000, "Native texture relay requires both active adapters"},
      {"9:9", "0:1", true, false, 10000, "Relay display adapter is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + (c.keyed ? " keyed" : " legacy") + " presented on " + c.presentation);
    Running running(2, 1 << 20, c.presentation, c.lifetime_ms);
    const bool relay = std::string(c.presentation) != c.adapter;
    const pid_t child = simulated_producer(running, c.adapter, c.keyed, c.hold_keyed);
    ASSERT_GT(child, 0);
    if (c.failure.empty()) {
      const auto frame = running.sink.next("frame");
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->adapter_id, c.adapter);
      EXPECT_EQ(frame->presentation_adapter_id, c.presentation);
      EXPECT_EQ(frame->source_keyed_mutex, c.keyed);
      EXPECT_EQ(frame->connection_id, 1u);
      std::uint8_t first_row[32] = {};
      ASSERT_EQ(::pread(static_cast<int>(frame->resource), first_row, sizeof first_row,
                        static_cast<off_t>(sim_pixel_offset())),
                static_cast<ssize_t>(sizeof first_row));
      EXPECT_EQ(first_row[0], 0x3c);
      EXPECT_EQ(first_row[31], 0x3c);
      // what getAdapter answers: a copy across adapters lives on the presenting one
      EXPECT_EQ(resource_adapter(frame->resource), relay ? c.presentation : c.adapter);
      {
        // A copied frame's handle is the receiver-owned copy, held with the frame.
        std::lock_guard lock(frame->ledger->mutex);
        const HeldFrame& held = frame->ledger->held.at(frame->delivery_id);
        const auto copy = relay ? (held.slot ? held.slot->resource : nullptr) : held.target;
        EXPECT_EQ(copy != nullptr, !c.keyed || relay);
        if (copy) {
          EXPECT_EQ(copy->handle(), frame->resource);
        }
        EXPECT_EQ(held.resource == 0, relay);  // the producer's surface went back after the read-back
      }
      EXPECT_TRUE(running.receiver->release_frame(frame->delivery_id));
    } else {
      const auto disconnected = running.sink.next("disconnected");
      ASSERT_NE(disconnected, nullptr);
      EXPECT_EQ(disconnected->text, c.failure);
    }
    running.receiver->stop();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A copy the GPU never finishes: the frame times out, the connection stops,
// and the drain keeps the copy target and the allocation's bytes until the
// GPU is done, reporting the stall exactly once.
TEST(PontisSimulatedGpu, AStalledCopyHoldsTheDrainAndIsReportedOnce) {
  struct Stall {
    Stall() { set_sim_adapter_stalled("0:1", true); }
    ~Stall() { set_sim_adapter_stalled("0:1", false); }
  };
  std::optional<Stall> stall(std::in_place);
  Running running(2, 1 << 20, "0:1", kShortLifetimeMs);
  const pid_t child = simulated_producer(running, "0:1", false, false);
  ASSERT_GT(child, 0);
  const auto blocked = running.sink.next("drain-blocked");
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->text, "Pontis GPU cleanup is stalled; resources and budget remain retained");
  EXPECT_EQ(blocked->connection_id, 1u);
  EXPECT_EQ(running.sink.count("frame"), 0u);
  EXPECT_EQ(running.sink.count("disconnected"), 0u);  // the GPU worker cannot end while the copy is outstanding
  EXPECT_EQ(running.receiver->budget->granted(), sim_texture_size(8, 4));
  stall.reset();
  const auto disconnected = running.sink.next("disconnected");
  ASSERT_NE(disconnected, nullptr);
  EXPECT_EQ(disconnected->text, "Native texture relay timed out");
  EXPECT_EQ(running.sink.count("drain-blocked"), 0u);  // the one report was taken above
  EXPECT_EQ(running.receiver->budget->granted(), 0u);
  running.receiver->stop();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Across adapters the producer's only surface comes back as soon as its
// frame is read back: its second frame reaches the receiver while the first
// is still held, then waits for the one display slot. `release` sends no
// second return, and all slot bytes come back with the connection.
TEST(PontisRelay, TheSurfaceReturnsAfterTheReadBackAndFramesWaitForADisplaySlot) {
  Running running(1, 1 << 20, "0:2");
  const pid_t child = simulated_producer(running, "0:1", true, false, 2);
  ASSERT_GT(child, 0);
  const auto first = running.sink.next("frame");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->packet().frame_id, 1u);
  // The allocation and its growth of the display slot and both read-back slots.
  EXPECT_EQ(running.receiver->budget->granted(), 4 * sim_texture_size(8, 4));
  bool second_arrived = false;
  for (int attempt = 0; attempt < 1000 && !second_arrived; ++attempt) {
    second_arrived = first->ledger->held_count() == 2;
    if (!second_arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(second_arrived);
  EXPECT_EQ(running.sink.count("frame"), 0u);  // the second waits for the display slot
  EXPECT_TRUE(running.receiver->release_frame(first->delivery_id));
  const auto second = running.sink.next("frame");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->packet().frame_id, 2u);
  EXPECT_EQ(second->resource, first->resource);  // the same display slot again
  EXPECT_TRUE(running.receiver->release_frame(second->delivery_id));
  running.receiver->stop();
  EXPECT_EQ(running.sink.next("disconnected")->text, "");
  EXPECT_EQ(running.receiver->budget->granted(), 0u);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PontisRelay, AFrameWaitingForAHeldDisplaySlotExpiresBeforeUpload) {
  Running running(1, 1 << 20, "0:2", kShortLifetimeMs);
  const pid_t child = simulated_producer(running, "0:1", false, false, 2);
  ASSERT_GT(child, 0);
  const auto held = running.sink.next("frame");  // never released
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(running.sink.next("disconnected")->text, "Pontis frame expired before upload");
  EXPECT_TRUE(running.receiver->release_frame(held->delivery_id));
  EXPECT_NE(running.sink.next("drained"), nullptr);
  EXPECT_EQ(running.receiver->budget->granted(), 0u);
  running.receiver->stop();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// A GPU that never finishes, on either side of the copy: the frame expires
// in its stage, and the drain keeps every slot and its bytes until the GPU
// is done, reporting the stall once.
TEST(PontisRelay, AStalledReadBackOrUploadHoldsTheDrain) {
  const struct {
    const char* stalled;
    std::string failure;
  } cases[] = {
      {"0:1", "Pontis source readback timed out"},
      {"0:2", "Native texture relay timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stalled);
    set_sim_adapter_stalled(c.stalled, true);
    Running running(2, 1 << 20, "0:2", kShortLifetimeMs);
    const pid_t child = simulated_producer(running, "0:1", true, false);
    ASSERT_GT(child, 0);
    const auto blocked = running.sink.next("drain-blocked");
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->text, "Pontis GPU cleanup is stalled; resources and budget remain retained");
    EXPECT_EQ(running.sink.count("disconnected"), 0u);
    EXPECT_GT(running.receiver->budget->granted(), 0u);
    set_sim_adapter_stalled(c.stalled, false);
    const auto disconnected = running.sink.next("disconnected");
    ASSERT_NE(disconnected, nullptr);
    EXPECT_EQ(disconnected->text, c.failure);
    EXPECT_EQ(running.sink.count("drain-blocked"), 0u);
    EXPECT_EQ(running.sink.count("frame"), 0u);
    EXPECT_EQ(running.receiver->budget->granted(), 0u);
    running.receiver->stop();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
}

// Frames read back while the only display slot is held wait for it; a frame
// marked latest replaces the waiting frames marked latest, and a receiver
// that wants the latest frame only keeps just the newest.
TEST(PontisRelay, WaitingFramesArePrunedByTheLatestFrameRules) {
  const struct {
    bool latest_only;
    std::vector<bool> marked;  // frames 2, 3, ... sent while frame 1 is held
    std::vector<std::uint64_t> delivered;
  } cases[] = {
      {false, {true, true, false}, {3, 4}},
      {false, {false, true}, {2, 3}},
      {true, {false, false, false}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delivered.front());
    Running running(1, 1 << 20, "0:2", 10000, c.latest_only);
    Packet hello = hello_for(running);
    set_text(hello, "0:1");
    auto channel = admitted(running, hello);
    Packet allocate = blank_packet(PacketType::allocate);
    allocate.allocation_id = 1;
    allocate.bytes = sim_texture_size(4, 4);
    ASSERT_TRUE(channel->send(allocate, 0));
    Received answer;
    ASSERT_EQ(channel->receive(answer, 5000), 1);
    ASSERT_EQ(answer.packet.type, static_cast<std::uint32_t>(PacketType::grant));
    const int texture = create_sim_texture("0:1", 4, 4, false);
    ASSERT_GE(texture, 0);
    // Each frame goes out once the surface has come back from the one before.
    const auto send_frame = [&](std::uint64_t frame_id, bool latest) {
      Packet frame = blank_packet(PacketType::frame);
      frame.frame_id = frame_id;
      frame.allocation_id = 1;
      frame.width = 4;
      frame.height = 4;
      frame.stride = 16;
      frame.flags = latest ? 1 : 0;
      ASSERT_TRUE(channel->send(frame, static_cast<std::uint64_t>(texture)));
      Received returned;
      ASSERT_EQ(channel->receive(returned, 5000), 1);
      EXPECT_EQ(returned.packet.type, static_cast<std::uint32_t>(PacketType::returned));
      EXPECT_EQ(returned.packet.frame_id, frame_id);
    };
    send_frame(1, false);
    const auto first = running.sink.next("frame");
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 0; i < c.marked.size(); ++i) send_frame(i + 2, c.marked[i]);
    EXPECT_TRUE(running.receiver->release_frame(first->delivery_id));
    for (const std::uint64_t expected : c.delivered) {
      const auto frame = running.sink.next("frame");
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->packet().frame_id, expected);
      EXPECT_TRUE(running.receiver->release_frame(frame->delivery_id));
    }
    EXPECT_EQ(first->ledger->held_count(), 0u);  // the pruned frames left the ledger
    release_resource(static_cast<std::uint64_t>(texture));
  }
}

// Across adapters the channel's bytes are shared by the producer's surfaces
// and the receiver's display and read-back slots: one allocation may have
// at most channel / (2 x frame limit + 2) bytes.
TEST(PontisRelay, AnAllocationIsAtMostOneShareOfTheChannel) {
  constexpr std::uint64_t kChannel = 1 << 20;
  constexpr std::uint64_t kShare = kChannel / 6;  // frame limit 2
  for (const std::uint64_t bytes : {kShare, kShare + 1}) {
    Running running(2, kChannel, "0:2");
    auto channel = connect_channel(parse_endpoint(running.receiver->tx()), {});
    Packet hello = hello_for(running);
    set_text(hello, "0:1");
    ASSERT_TRUE(channel->send(hello, 0));
    Received accept;
    ASSERT_EQ(channel->receive(accept, 5000), 1);
    EXPECT_EQ(accept.packet.bytes, 2 * kShare);
    channel->bind_connection(parse_connection(accept.packet.credential));
    Packet allocate = blank_packet(PacketType::allocate);
    allocate.allocation_id = 1;
    allocate.bytes = bytes;
    ASSERT_TRUE(channel->send(allocate, 0));
    if (bytes == kShare) {
      Received grant;
      ASSERT_EQ(channel->receive(grant, 5000), 1);
      EXPECT_EQ(grant.packet.type, static_cast<std::uint32_t>(PacketType::grant));
      EXPECT_EQ(running.receiver->budget->granted(), 5 * kShare);  // with 2 display and 2 read-back slots
    } else {
      EXPECT_EQ(running.sink.next("disconnected")->text, "Invalid pontis allocation request");
    }
  }
}

// Textures that contradict the producer's hello, sent by hand.
TEST(PontisSimulatedGpu, TexturesThatContradictTheHelloFailTheConnection) {
  const struct {
    const char* texture_adapter;
    bool texture_keyed;
    std::string failure;
  } cases[] = {
      {"0:1", false, "Producer declared keyed mutex support but supplied a legacy texture"},
      {"0:2", true, "Pontis texture adapter differs from producer handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    Running running(2, 1 << 20, "0:1");
    Packet hello = hello_for(running);
    hello.flags |= HelloFlag::keyed_mutex;
    set_text(hello, "0:1");
    auto channel = admitted(running, hello);
    Packet allocate = blank_packet(PacketType::allocate);
    allocate.allocation_id = 1;
    allocate.bytes = sim_texture_size(4, 4);
    ASSERT_TRUE(channel->send(allocate, 0));
    Received grant;
    ASSERT_EQ(channel->receive(grant, 5000), 1);
    ASSERT_EQ(grant.packet.type, static_cast<std::uint32_t>(PacketType::grant));
    const int texture = create_sim_texture(c.texture_adapter, 4, 4, c.texture_keyed);
    ASSERT_GE(texture, 0);
    Packet frame = blank_packet(PacketType::frame);
    frame.frame_id = 1;
    frame.allocation_id = 1;
    frame.width = 4;
    frame.height = 4;
    frame.stride = 16;
    ASSERT_TRUE(channel->send(frame, static_cast<std::uint64_t>(texture)));
    release_resource(static_cast<std::uint64_t>(texture));
    const auto disconnected = running.sink.next("disconnected");
    ASSERT_NE(disconnected, nullptr);
    EXPECT_EQ(disconnected->text, c.failure);
  }
}

}  // namespace
}  // namespace zandel_pontis
