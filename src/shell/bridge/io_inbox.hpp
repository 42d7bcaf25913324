#pragma once
// The way work from other threads (a call's answer, a page's event) reaches
// an io thread. Handing it over through the io context would wake the io
// thread while the poster still holds the context's lock, so the woken
// thread would at once wait for that lock again; here the poster queues the
// work under a lock of its own and wakes the io thread after letting go of
// it, with one write to an event descriptor that the io thread watches.
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class io_context;
}

namespace velmora::shell::bridge {

using IoWork = std::move_only_function<void()>;

class IoInbox {
 public:
  // Runs `work` on the io thread, after the work handed in before it. Safe
  // from any thread. Work still queued when the io context goes is
  // destroyed unrun, with the context's own handlers.
  void push(IoWork work);

 protected:
  explicit IoInbox(int wake_descriptor) : wake_descriptor_(wake_descriptor) {}
  ~IoInbox() = default;
  // Swaps what has been queued so far into `into`, which must be empty
  // (on the io thread).
  void take_into(std::vector<IoWork>& into);
  // Drops what is queued and takes no more work.
  void shut();

  const int wake_descriptor_;

 private:
  std::mutex mutex_;
  std::vector<IoWork> queued_;
  bool shut_ = false;
};

// The inbox of the io thread that runs `context`, made on first use. Make it
// before the process can run out of descriptors (it needs one): throws
// std::system_error when it cannot be made.
IoInbox& io_inbox(boost::asio::io_context& context);
// The inbox of the io thread behind `executor`, which must be an io context's.
IoInbox& io_inbox_of(const boost::asio::any_io_executor& executor);

}  // namespace velmora::shell::bridge
