#pragma once
// What the GTK thread hands over to the application: each piece of work is
// queued and the GTK thread returns at once; one thread of the queue's own
// runs the work in the order it came. That thread may wait for the event
// loop (a page message's handlers run there) and the loop may wait for the
// GTK thread, but the GTK thread never waits for either: it only takes the
// queue's lock, which no one holds while waiting.
//
// The queue is bounded: a page that posts faster than the application takes
// its messages loses the ones beyond the bound (push answers false), it
// never grows the program's memory without end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::gtk_desktop {

class HandOverQueue {
 public:
  static constexpr std::size_t kMostWaiting = 1024;

  HandOverQueue();
  // Work still waiting is dropped; the work in hand ends first.
  ~HandOverQueue();
  HandOverQueue(const HandOverQueue&) = delete;
  HandOverQueue& operator=(const HandOverQueue&) = delete;

  // Never waits for the work: false when kMostWaiting pieces already wait
  // or the queue has stopped, and `work` is dropped.
  bool push(std::function<void()> work);
  // Whether a push now would find room (only pushes fill the queue).
  bool has_room();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::gtk_desktop
