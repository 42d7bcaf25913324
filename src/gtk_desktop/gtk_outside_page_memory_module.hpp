#pragma once
// The memory of outside pages' processes, watched from outside them
// (gtk_outside_page_memory.cpp). WebKit measures a page process against
// its bound only when the page's main thread returns to its loop: a page
// allocating in one long task went far past it. A thread of the module's
// own looks at every page process of this process's tree kOutsidePagePollMs
// apart, and ends one of outside pages whose resident memory of its own
// (not shared with files) passes its bound; the window then hears that its
// process ended out of memory, as when WebKit ends it.
//
// Which page processes are outside pages': every web context of outside
// pages names one folder (`mark`) to WebKit's sandbox, whose mount shows in
// the process's own mount table; the front end's context names none. A
// page process outside WebKit's sandbox (WebKit's sandbox turned off by its
// environment variable) is not told apart, and is left to WebKit's bound.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::gtk_desktop {

inline constexpr int kOutsidePagePollMs = 100;

class OutsidePageMemoryWatch {
 public:
  // Watches from now on, ending an outside page's process past `bound_mib`.
  // Without a mark nothing is watched.
  void start(std::string mark, std::size_t bound_mib);
  ~OutsidePageMemoryWatch();

  // Whether a process ended by the watch is yet to be heard of (and counts
  // it heard): a page process that ended killed is one it ended, when it
  // is.
  bool take_end();

 private:
  struct Known {
    unsigned long long start_time = 0;
    bool outside = false;
    bool seen = false;
  };
  void run();
  void look();

  std::string mark_;
  std::size_t bound_bytes_ = 0;
  std::map<pid_t, Known> known_;  // the watch's thread alone
  std::atomic<int> ends_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::gtk_desktop
