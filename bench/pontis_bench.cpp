// Frame sharing between processes, 4K BGRA frames (3840 x 2160, 33 MB).
// BM_ThousandFrames hands 1000 frames from a producer process
// (bench_pontis_producer) to the add-on's receiver in this process, read on
// a stand-in for the JavaScript thread's loop, and counts surface mappings
// on both sides: the producer maps each of its few surfaces once and the
// receiver none, so no frame's pixels are mapped, copied or moved per frame;
// only a descriptor travels.
// The comparison times the real path: bursts of frames from the producer to
// the bundled Node.js running pontis.node (pontis_node_receiver.mjs), which
// takes and returns each frame as a front end does. Its floor shares no
// code with the add-on: bench_pontis_floor's producer handing the same frames
// to a bare Node-API module on uv_poll (pontis_floor_addon.c) in the same
// Node.js, which answers each with a packet of the transport's size (target
// 1.3x); beside it, as yardsticks, the same module answering one byte and
// the hand-over between two processes of bench_pontis_floor (target 1.5x).
// Each round starts new processes on both sides, so that its median is taken
// over many placements of them.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "receiver/receiver.hpp"
#include "support/program_tree.hpp"
#include "support/ratio_report.hpp"
#include "wire/surface.hpp"

namespace {

using namespace zandel_pontis;

constexpr std::uint32_t kFrameLimit = 3;

// Stands in for the JavaScript thread as the add-on runs on it in Node: one
// loop over an epoll set (libuv's backend) holding the wake-up of the queued
// events (an eventfd written only when none is pending, as the async handle
// behind a thread-safe function) and, from each connection's "connected"
// event on, a level-triggered watch on a duplicate of its socket (the
// add-on's uv_poll), whose readiness is handled with Connection::read_ready.
// A frame is taken on the loop's thread as the add-on's dispatch takes it.
class JsLoop final : public EventSink {
 public:
  JsLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_;
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake) != 0)
      throw std::runtime_error("epoll");
  }
  ~JsLoop() override {
    for (auto& [fd, connection] : watches_) ::close(fd);
    for (Event* event : queued_) delete event;
    ::close(wake_);
    ::close(epoll_);
  }

  QueueStatus queue(Event* event) override {
    {
      std::lock_guard lock(mutex_);
      if (queued_.size() >= 256) return QueueStatus::full;
      queued_.push_back(event);
    }
    if (!pending_.exchange(true)) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }
    return QueueStatus::queued;
  }
  void release_listener_side() override {}
  void listener_done() override {}
  bool reads_connections() const override { return true; }
  void dispatch_here(Event* event) override { take(std::unique_ptr<Event>(event)); }

  // Runs the loop until a frame has been taken.
  std::uint64_t next_delivery() {
    while (frames_.empty()) turn();
    const std::uint64_t id = frames_.front();
    frames_.pop_front();
    return id;
  }

 private:
  void take(std::unique_ptr<Event> event) {
    if (event->type == "frame") {
      std::lock_guard ledger_lock(event->ledger->mutex);
      if (event->hand_over_locked()) frames_.push_back(event->delivery_id);
    } else if (event->type == "connected") {
      watch(event->connection);
    }
  }

  void watch(const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    const int fd = connection ? connection->watch_descriptor() : -1;
    if (fd < 0) return;
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLRDHUP;
    readable.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &readable) != 0) throw std::runtime_error("epoll_ctl");
    watches_.emplace(fd, connection);
  }

  void turn() {
    epoll_event ready[8];
    const int count = ::epoll_wait(epoll_, ready, 8, 30000);
    if (count == 0) throw std::runtime_error("no frame arrived within 30 s");
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == wake_) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto got = ::read(wake_, &value, sizeof value);
        pending_.store(false);
        std::deque<Event*> events;
        {
          std::lock_guard lock(mutex_);
          events.swap(queued_);
        }
        for (Event* event : events) take(std::unique_ptr<Event>(event));
        continue;
      }
      const auto found = watches_.find(fd);
      if (found == watches_.end()) continue;
      const auto connection = found->second.lock();
      if (connection && connection->read_ready()) continue;
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      watches_.erase(found);
    }
  }

  const int epoll_;
  const int wake_;
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::deque<Event*> queued_;
  std::deque<std::uint64_t> frames_;  // loop thread only
  std::map<int, std::weak_ptr<Connection>> watches_;
};

struct Rig {
  JsLoop events;
  std::shared_ptr<Receiver> receiver;
  int control = -1;  // our end of the producer's standard input
  pid_t producer = -1;

  Rig() {
    const std::uint64_t bytes = surface_size(3840, 2160) * kFrameLimit;
    ReceiverOptions options;
    options.frame_limit = kFrameLimit;
    options.channel_bytes = bytes;
    options.frame_lifetime_ms = 30000;
    receiver = std::make_shared<Receiver>(options, std::make_shared<Budget>(bytes));
    receiver->open_endpoint();
    receiver->start_listening(&events);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    control = pair[0];
    velmora::platform::SpawnRequest request;
    request.program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_pontis_producer";
    request.arguments = {receiver->tx()};
    request.streams = {pair[1], -1, 2};
    // Unconfined: the bench measures the add-on, not a sandbox's start.
    auto started = velmora::platform::spawn_process(velmora::bench::program_tree(),
                                                    velmora::platform::ChildKind::handed_to_user, request);
    ::close(pair[1]);
    if (!started) throw std::runtime_error(started.error());
    producer = *started;
  }
  ~Rig() {
    command("q");
    ::close(control);
    velmora::platform::kill_process_group(producer);
    receiver->stop();
    receiver->join_listener();
  }

  void command(const std::string& text) const { ::send(control, text.data(), text.size(), MSG_NOSIGNAL); }

  // Frames through the add-on: each is released as soon as it arrives, which
  // returns its surface to the producer.
  void frames(long count) {
    command("p " + std::to_string(count));
    for (long i = 0; i < count; ++i) receiver->release_frame(events.next_delivery());
  }

  std::uint64_t producer_mappings() const {
    command("m");
    std::uint64_t mappings = 0;
    if (::recv(control, &mappings, sizeof mappings, 0) != sizeof mappings) throw std::runtime_error("no answer");
    return mappings;
  }
};

void BM_ThousandFrames(benchmark::State& state) {
  Rig shared;
  const std::uint64_t producer_before = shared.producer_mappings();
  const std::uint64_t receiver_before = surface_mappings();
  for (auto _ : state) shared.frames(1000);
  const auto frames = static_cast<double>(state.iterations() * 1000);
  state.counters["frames"] = frames;
  state.counters["producer_mappings"] = static_cast<double>(shared.producer_mappings() - producer_before);
  state.counters["receiver_mappings"] = static_cast<double>(surface_mappings() - receiver_before);
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["pixel_bytes_per_s"] =
      benchmark::Counter(frames * 3840.0 * 2160.0 * 4.0, benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_ThousandFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef PONTIS_NODE
// A process of this bench's own, ended (and waited for) with its owner.
class Child {
 public:
  Child(const std::filesystem::path& program, std::vector<std::string> arguments, std::array<int, 3> streams,
        std::optional<std::vector<std::string>> environment = std::nullopt) {
    velmora::platform::SpawnRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.streams = streams;
    // Unconfined: the bench measures the hand-over, not a sandbox's start.
    auto started = velmora::platform::spawn_process(velmora::bench::program_tree(),
                                                    velmora::platform::ChildKind::handed_to_user, request);
    if (!started) throw std::runtime_error(program.string() + ": " + started.error());
    pid_ = *started;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    velmora::platform::kill_process_group(pid_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A SOCK_SEQPACKET pair, closed with its owner; `give` closes our copy of
// the end a child has taken.
struct PacketPair {
  int ends[2] = {-1, -1};
  PacketPair() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
  }
  PacketPair(const PacketPair&) = delete;
  PacketPair& operator=(const PacketPair&) = delete;
  ~PacketPair() {
    for (int end : ends) if (end >= 0) ::close(end);
  }
  void give(int which) {
    ::close(ends[which]);
    ends[which] = -1;
  }
};

constexpr long kBurst = 100;
constexpr std::size_t kPacketBytes = 16520;  // every message of the transport is one packet of this size

std::filesystem::path bench_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::string next_packet(int fd) {
  char text[512];
  const ssize_t got = ::recv(fd, text, sizeof text, 0);
  if (got <= 0) throw std::runtime_error("a receiver of the comparison ended");
  return std::string(text, static_cast<std::size_t>(got));
}

// One side of the comparison: a producer handing frames on command ("p N"
// or "f N" on `commands`) and a receiver saying "d" on `notices` after
// every kBurst frames it has returned.
struct HandOver {
  PacketPair commands, notices;
  std::optional<Child> receiver, producer;
  char verb;

  explicit HandOver(char command_verb) : verb(command_verb) {}
  ~HandOver() {
    if (commands.ends[0] >= 0) ::send(commands.ends[0], "q", 1, MSG_NOSIGNAL);
  }
  void burst() const {
    const std::string command = std::string(1, verb) + " " + std::to_string(kBurst);
    ::send(commands.ends[0], command.data(), command.size(), MSG_NOSIGNAL);
    if (next_packet(notices.ends[0]) != "d") throw std::runtime_error("unexpected notice");
  }
};

// The program's path: bench_pontis_producer over the client library into
// pontis.node in the bundled Node.js.
std::unique_ptr<HandOver> through_node() {
  auto side = std::make_unique<HandOver>('p');
  const std::uint64_t channel = surface_size(3840, 2160) * kFrameLimit;
  std::vector<std::string> environment(1, "PONTIS_ADDON=");
  environment[0] += PONTIS_ADDON;
  side->receiver.emplace(PONTIS_NODE,
                         std::vector<std::string>{PONTIS_NODE_RECEIVER, std::to_string(kBurst),
                                                  std::to_string(kFrameLimit), std::to_string(channel)},
                         std::array<int, 3>{-1, side->notices.ends[1], 2},
                         std::move(environment));
  side->notices.give(1);
  const std::string tx = next_packet(side->notices.ends[0]);
  side->producer.emplace(bench_folder() / "bench_pontis_producer", std::vector<std::string>{tx},
                         std::array<int, 3>{side->commands.ends[1], -1, 2});
  side->commands.give(1);
  return side;
}

// The floor: the same sealed memory file handed over a SOCK_SEQPACKET pair
// between two processes of bench_pontis_floor.
std::unique_ptr<HandOver> bare_memfd() {
  auto side = std::make_unique<HandOver>('f');
  PacketPair hand_over;
  const auto floor = bench_folder() / "bench_pontis_floor";
  side->receiver.emplace(floor, std::vector<std::string>{"receive", std::to_string(kBurst)},
                         std::array<int, 3>{hand_over.ends[1], side->notices.ends[1], 2});
  side->producer.emplace(floor, std::vector<std::string>{"produce"},
                         std::array<int, 3>{side->commands.ends[1], hand_over.ends[0], 2});
  side->notices.give(1);
  side->commands.give(1);
  return side;
}

// The floor in Node.js: the same hand-over from bench_pontis_floor's
// producer into a bare Node-API module reading on uv_poll in the bundled
// Node.js, whose callback answers each frame at once with a message of
// `answer_bytes`.
std::unique_ptr<HandOver> bare_memfd_into_node(std::size_t answer_bytes) {
  auto side = std::make_unique<HandOver>('f');
  PacketPair hand_over;
  std::vector<std::string> environment(1, "PONTIS_FLOOR_ADDON=");
  environment[0] += PONTIS_FLOOR_ADDON;
  side->receiver.emplace(PONTIS_NODE,
                         std::vector<std::string>{PONTIS_FLOOR_NODE_RECEIVER, std::to_string(kBurst),
                                                  std::to_string(answer_bytes)},
                         std::array<int, 3>{hand_over.ends[1], side->notices.ends[1], 2}, std::move(environment));
  side->producer.emplace(bench_folder() / "bench_pontis_floor", std::vector<std::string>{"produce"},
                         std::array<int, 3>{side->commands.ends[1], hand_over.ends[0], 2});
  side->notices.give(1);
  side->commands.give(1);
  return side;
}

// Both sides new, each having handed `warm_bursts` bursts first.
velmora::bench::Sides new_sides(long warm_bursts, const std::function<std::unique_ptr<HandOver>()>& make_floor = bare_memfd) {
  std::shared_ptr<HandOver> node = through_node(), floor = make_floor();
  for (long i = 0; i < warm_bursts; ++i) {
    node->burst();
    floor->burst();
  }
  return {[node] { node->burst(); }, [floor] { floor->burst(); }};
}

// A front end receives frames for as long as it shows them: the target is
// for the steady hand-over, after 1000 frames. A Node.js just started is
// slower for its first few hundred frames (its compiler warming up to the
// event callback); the "fresh" line shows that start as a yardstick.
const velmora::bench::Comparison kComparisons[] = {
    {"pontis_4k_frames_node", "bare memfd Node-API module on uv_poll",
     [] { return new_sides(1000 / kBurst, [] { return bare_memfd_into_node(kPacketBytes); }); }, 1.3,
     /*new_sides_each_round=*/true},
    {"pontis_4k_frames_node_one_byte_answers", "the same module answering one byte",
     [] { return new_sides(1000 / kBurst, [] { return bare_memfd_into_node(1); }); }, 0,
     /*new_sides_each_round=*/true},
    {"pontis_4k_frames_node_vs_processes", "bare memfd + SCM_RIGHTS hand-over", [] { return new_sides(1000 / kBurst); },
     1.5, /*new_sides_each_round=*/true},
    {"pontis_4k_frames_node_fresh", "bare memfd + SCM_RIGHTS hand-over", [] { return new_sides(0); }, 0,
     /*new_sides_each_round=*/true},
};
#else
const std::span<const velmora::bench::Comparison> kComparisons;
#endif

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
