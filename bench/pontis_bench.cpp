// Frame sharing between processes: a producer process (bench_pontis_producer)
// hands 4K BGRA frames (3840 x 2160, 33 MB) to a receiver in this process.
// BM_ThousandFrames hands 1000 frames and counts surface mappings on both
// sides: the producer maps each of its few surfaces once and the receiver
// none, so no frame's pixels are mapped, copied or moved per frame; only a
// descriptor travels. The comparison alternates bursts of frames through the
// add-on's receiver (admission, budget, ledger, events, returns) with the
// bare floor: the same sealed memory file handed over a SOCK_SEQPACKET pair
// with SCM_RIGHTS and answered per frame (target 1.2x).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/spawn.hpp"
#include "receiver/receiver.hpp"
#include "support/ratio_report.hpp"
#include "wire/surface.hpp"

namespace {

using namespace zandel_pontis;

constexpr std::uint32_t kFrameLimit = 3;
constexpr long kBurst = 10;
constexpr std::size_t kMessage = 16520;

// Hands each frame event over as JavaScript's dispatch would.
class FrameQueue final : public EventSink {
 public:
  QueueStatus queue(Event* event) override {
    if (event->type == "frame") {
      {
        std::lock_guard ledger_lock(event->ledger->mutex);
        event->hand_over_locked();
      }
      std::lock_guard lock(mutex_);
      frames_.push_back(event->delivery_id);
    }
    // Like a thread-safe function's signal, the wake-up is given with no lock held.
    changed_.notify_one();
    delete event;
    return QueueStatus::queued;
  }
  void release_listener_side() override {}
  void listener_done() override {}

  std::uint64_t next_delivery() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !frames_.empty(); }))
      throw std::runtime_error("no frame arrived within 30 s");
    const std::uint64_t id = frames_.front();
    frames_.pop_front();
    return id;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> frames_;
};

struct Rig {
  FrameQueue events;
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
    auto started = velmora::platform::spawn_process(request);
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
  void pontis_frames(long count) {
    command("p " + std::to_string(count));
    for (long i = 0; i < count; ++i) receiver->release_frame(events.next_delivery());
  }

  // The floor: the bare hand-over of a sealed memory file and its answer.
  void floor_frames(long count) const {
    command("f " + std::to_string(count));
    static char message[kMessage];
    for (long i = 0; i < count; ++i) {
      iovec part{message, sizeof message};
      alignas(cmsghdr) char control_data[CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control_data;
      header.msg_controllen = sizeof control_data;
      if (::recvmsg(control, &header, MSG_CMSG_CLOEXEC) <= 0) throw std::runtime_error("floor producer ended");
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&header)), sizeof fd);
      ::close(fd);
      command("r");
    }
  }

  std::uint64_t producer_mappings() const {
    command("m");
    std::uint64_t mappings = 0;
    if (::recv(control, &mappings, sizeof mappings, 0) != sizeof mappings) throw std::runtime_error("no answer");
    return mappings;
  }
};

Rig& rig() {
  static Rig shared;
  return shared;
}

void BM_ThousandFrames(benchmark::State& state) {
  Rig& shared = rig();
  const std::uint64_t producer_before = shared.producer_mappings();
  const std::uint64_t receiver_before = surface_mappings();
  for (auto _ : state) shared.pontis_frames(1000);
  const auto frames = static_cast<double>(state.iterations() * 1000);
  state.counters["frames"] = frames;
  state.counters["producer_mappings"] = static_cast<double>(shared.producer_mappings() - producer_before);
  state.counters["receiver_mappings"] = static_cast<double>(surface_mappings() - receiver_before);
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["pixel_bytes_per_s"] =
      benchmark::Counter(frames * 3840.0 * 2160.0 * 4.0, benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_ThousandFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const velmora::bench::Comparison kComparisons[] = {
    {"pontis_4k_frames", "bare memfd + SCM_RIGHTS hand-over",
     [] {
       Rig& shared = rig();
       return velmora::bench::Sides{[&shared] { shared.pontis_frames(kBurst); },
                                    [&shared] { shared.floor_frames(kBurst); }};
     },
     1.2},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
