// The write queue: arrival order, skipped tickets, crashes and poisoning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "canvas/background_jobs.hpp"
#include "canvas/ticket_queue.hpp"

namespace velmora::canvas {
namespace {

using ::testing::ElementsAre;

// Records the order in which writes ran.
class Journal {
 public:
  // Returns the value as a Result, so a test's write can be this call alone. The lock is needed
  // because writes run on different threads.
  core::Result<int> note(int value) {
    std::lock_guard lock(mutex_);
    entries_.push_back(value);
    return value;
  }
  // Hands out a copy made under the lock, so the caller's vector cannot change while it is
  // compared.
  std::vector<int> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> entries_;
};

TEST(TicketQueueTest, WritesRunInTicketOrderWhateverOrderTheyArrive) {
  TicketQueue queue;
  Journal journal;
  // Drawing fixes the order; the thread and moment of run_in_turn do not matter.
  auto first = queue.draw();
  auto second = queue.draw();
  // The second write reaches the queue first and must wait for the first.
  auto waiting = std::async(std::launch::async, [&, ticket = std::move(second)]() mutable {
    // The ticket is moved into the closure and on into the queue, which is why the lambda is
    // mutable.
    return queue.run_in_turn<int>(std::move(ticket), [&] { return journal.note(2); });
  });
  // The other thread may or may not be waiting by now. The expected order holds in both cases.
  EXPECT_EQ(queue.run_in_turn<int>(std::move(first), [&] { return journal.note(1); }), 1);
  EXPECT_EQ(waiting.get(), 2);
  EXPECT_THAT(journal.entries(), ElementsAre(1, 2));
  EXPECT_EQ(queue.served(), 2u);
}

TEST(TicketQueueTest, ADroppedTicketIsSkippedWhenItsTurnComes) {
  TicketQueue queue;
  Journal journal;
  auto first = queue.draw();
  // The optional lets the test destroy this ticket at a chosen moment, before its turn.
  std::optional<TicketQueue::Ticket> dropped(queue.draw());
  auto third = queue.draw();
  auto waiting = std::async(std::launch::async, [&, ticket = std::move(third)]() mutable {
    return queue.run_in_turn<int>(std::move(ticket), [&] { return journal.note(3); });
  });
  dropped.reset();  // its job was discarded before its turn
  // When this write ends, the turn must pass over the second ticket straight to the third. If the
  // gap were not remembered, the third write would wait forever.
  EXPECT_EQ(queue.run_in_turn<int>(std::move(first), [&] { return journal.note(1); }), 1);
  EXPECT_EQ(waiting.get(), 3);
  EXPECT_THAT(journal.entries(), ElementsAre(1, 3));
}

TEST(TicketQueueTest, DroppingTheTicketBeingServedReleasesTheNextOne) {
  TicketQueue queue;
  Journal journal;
  std::optional<TicketQueue::Ticket> first(queue.draw());
  auto second = queue.draw();
  auto waiting = std::async(std::launch::async, [&, ticket = std::move(second)]() mutable {
    return queue.run_in_turn<int>(std::move(ticket), [&] { return journal.note(2); });
  });
  // This ticket is the one whose turn it is, so no running write will pass the turn on. Its
  // destruction has to do that and wake the waiter.
  first.reset();
  EXPECT_EQ(waiting.get(), 2);
  // A dropped ticket counts as served, so the two counters meet again at 2.
  EXPECT_EQ(queue.served(), queue.drawn());
}

TEST(TicketQueueTest, AnExceptionPoisonsTheQueueForEveryLaterWrite) {
  TicketQueue queue;
  Journal journal;
  auto first = queue.draw();
  auto second = queue.draw();
  auto waiting = std::async(std::launch::async, [&, ticket = std::move(second)]() mutable {
    return queue.run_in_turn<int>(std::move(ticket), [&] { return journal.note(2); });
  });
  // run_in_turn lets the exception through to its caller and poisons the queue on the way.
  EXPECT_THROW(queue.run_in_turn<int>(std::move(first), []() -> core::Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The waiting write is released with an error instead of blocking, and its job is not run.
  EXPECT_EQ(waiting.get(), core::Result<int>(core::fail("poisoned lock: another task failed inside")));
  // A ticket drawn after the crash fares no better: the poison stays.
  EXPECT_EQ(queue.run_in_turn<int>(queue.draw(), [&] { return journal.note(3); }),
            core::Result<int>(core::fail("poisoned lock: another task failed inside")));
  EXPECT_TRUE(journal.entries().empty());
}

class BackgroundJobsTest : public ::testing::Test {
 protected:
  // The registry is empty, since these tests need just the app's handle to start jobs.
  test::TestApp app_{std::make_shared<commands::CommandRegistry>()};
  TicketQueue queue_;
  Journal journal_;
};

TEST_F(BackgroundJobsTest, ACrashedWriteAnswersItsTextAndTheNextWriteStillRuns) {
  // Unlike run_in_turn, run_queued does not let the exception out; it answers an error.
  auto crashed = run_queued<int>(app_.handle(), queue_, "lost: ",
                                 []() -> core::Result<int> { throw std::logic_error("bug"); });
  ASSERT_FALSE(crashed);
  // Neither the prefix nor the exception's own text appears in this answer.
  EXPECT_EQ(crashed.error(), "画布后台保存任务异常，后续保存仍可继续");
  EXPECT_EQ(run_queued<int>(app_.handle(), queue_, "lost: ", [this] { return journal_.note(2); }), 2);
  // The crash is caught before it can reach the queue as an exception, so later writes are not
  // refused.
  EXPECT_FALSE(queue_.is_poisoned());
}

TEST_F(BackgroundJobsTest, QueuedWritesStartedBackToBackKeepTheirOrder) {
  // The first write holds its turn until the second command has started.
  std::promise<void> second_started;
  auto first = std::async(std::launch::async, [&] {
    // share() gives a copyable future, which keeps the closure copyable too.
    return run_queued<int>(app_.handle(), queue_, "lost: ", [&, started = second_started.get_future().share()] {
      started.wait();
      return journal_.note(1);
    });
  });
  while (queue_.drawn() < 1) std::this_thread::yield();
  // Started once the first ticket is drawn, so this write is sure to get the second one.
  auto second = std::async(std::launch::async, [&] {
    return run_queued<int>(app_.handle(), queue_, "lost: ", [&] { return journal_.note(2); });
  });
  while (queue_.drawn() < 2) std::this_thread::yield();
  // Both tickets are drawn while the first write still holds its turn. A queue that drew a ticket
  // only when its turn came would leave the loop above spinning.
  second_started.set_value();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
  EXPECT_THAT(journal_.entries(), ElementsAre(1, 2));
}

TEST_F(BackgroundJobsTest, AJobThePoolCannotDeliverAnswersWithThePrefix) {
  // No queue is involved here. The exception's text follows the prefix, in contrast to the fixed
  // sentence run_queued gives for a crashed write.
  auto lost = run_blocking<int>(app_.handle(), "画布节点后台同步失败：", []() -> core::Result<int> {
    throw std::runtime_error("worker gone");
  });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "画布节点后台同步失败：worker gone");
}

}  // namespace
}  // namespace velmora::canvas
