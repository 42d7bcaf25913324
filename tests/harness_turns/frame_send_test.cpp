// Writing a frame to a worker that has stopped taking its input: the write
// ends at its time limit, or at once when the turn is stopped.
#include <gtest/gtest.h>

#include <thread>

#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_texts.hpp"
#include "platform/duplex_child.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness_turns {
namespace {

using namespace std::chrono_literals;

// A child that never reads its standard input, and a frame far larger than a pipe holds.
struct StalledWorker {
  std::unique_ptr<platform::DuplexChild> child =
      platform::DuplexChild::start(::velmora::test::process_tree(), [] {
        platform::DuplexChildSpec spec;
        spec.program = "/bin/sleep";
        spec.arguments = {"30"};
        return spec;
      }()).value();
  harness::LocalOperationTracker stop;
  TurnInbox inbox;
  const core::Json frame = {{"type", "start"}, {"padding", std::string(4'000'000, 'x')}};
};

TEST(FrameSend, AWorkerThatTakesNoInputTimesTheWriteOut) {
  StalledWorker worker;
  TurnWorkerLink link(*worker.child, "turn-0001", worker.stop, worker.inbox, 300ms);
  EXPECT_EQ(link.send(worker.frame).error(), kTimedOutText);
}

TEST(FrameSend, StoppingTheTurnEndsABlockedWrite) {
  StalledWorker worker;
  TurnWorkerLink link(*worker.child, "turn-0001", worker.stop, worker.inbox, 600'000ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    worker.stop.raise_stop();
  });
  EXPECT_EQ(link.send(worker.frame).error(), kStoppedText);
  stopper.join();
}

TEST(FrameSend, AFrameOverTheLimitIsRefusedUnwritten) {
  StalledWorker worker;
  TurnWorkerLink link(*worker.child, "turn-0001", worker.stop, worker.inbox, 300ms);
  // 16,777,217 bytes: {"p":"…"} is 8 bytes around the string.
  EXPECT_EQ(link.send({{"p", std::string(16'777'217 - 8, 'x')}}).error(), kOversizeText);
}

}  // namespace
}  // namespace velmora::harness_turns
