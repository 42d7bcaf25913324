#pragma once
// The work of one store, run in the order it was posted, one job at a time,
// on the blocking pool. A store's calls go through its strand so that a call
// whose cost grows with its input (a batch upsert, a canvas save) runs off
// the event loop, where every other caller is served, while the store's
// writes keep their order and a read posted after a write sees it.
//
// Runtime::strand(name) keeps one per store for the runtime's life.
#include <deque>
#include <mutex>

#include "shell/blocking_pool.hpp"
#include "shell/task.hpp"

namespace velmora::shell {

class Strand {
 public:
  explicit Strand(BlockingPool& pool) : pool_(pool) {}
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;

  // Queues `job` behind every job posted before it. False, and the job
  // dropped, once the pool no longer takes work (shutting down).
  bool post(Task job);

 private:
  // On a pool thread: runs the queue's jobs until it is empty.
  void drain();

  BlockingPool& pool_;
  std::mutex mutex_;
  std::deque<Task> queue_;  // guarded by mutex_
  // A pool thread is draining the queue (or has been asked to); guarded by mutex_.
  bool draining_ = false;
};

}  // namespace velmora::shell
