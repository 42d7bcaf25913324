#pragma once
// What the GTK thread hands over to the application: each piece of work is
// queued and the GTK thread returns at once; one thread of the queue's own
// runs the work in the order it came. That thread may wait for the event
// loop (a page message's handlers run there) and the loop may wait for the
// GTK thread, but the GTK thread never waits for either: it only takes the
// queue's lock, which no one holds while waiting.
//
// The queue is bounded in pieces and in the bytes they hold (the size its
// caller gives for each): a page that posts faster than the application
// takes its messages loses the ones beyond either bound (push answers
// false), it never grows the program's memory without end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::gtk_desktop {

class HandOverQueue {
 public:
  HandOverQueue(std::size_t most_pieces, std::size_t most_bytes);
  // Work still waiting is dropped; the work in hand ends first.
  ~HandOverQueue();
  HandOverQueue(const HandOverQueue&) = delete;
  HandOverQueue& operator=(const HandOverQueue&) = delete;

  // Never waits for the work: false when the queue has no room for one more
  // piece of `bytes` (the bytes of the work in hand count until it ends) or
  // has stopped, and `work` is dropped.
  bool push(std::function<void()> work, std::size_t bytes);
  // Whether a push of `bytes` now would find room (only pushes fill the queue).
  bool has_room(std::size_t bytes);

 private:
  bool fits(std::size_t bytes) const;
  void run();

  const std::size_t most_pieces_;
  const std::size_t most_bytes_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<std::pair<std::function<void()>, std::size_t>> waiting_;
  std::size_t bytes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::gtk_desktop
