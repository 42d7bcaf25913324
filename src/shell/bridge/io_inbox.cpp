#include "shell/bridge/io_inbox.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace velmora::shell::bridge {
namespace {

namespace asio = boost::asio;

int open_wake_descriptor() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// The io side of an inbox, living as long as its io context: the context's
// shutdown drops the work still queued along with its own handlers.
class InboxService final : public asio::execution_context::service, public IoInbox {
 public:
  static inline asio::execution_context::id id;

  explicit InboxService(asio::io_context& context)
      : asio::execution_context::service(context), IoInbox(open_wake_descriptor()), wake_(context, wake_descriptor_) {
    watch();
  }

 private:
  void shutdown() override { shut(); }

  // Waiting for readiness reads nothing, so the work is reached with no
  // system call; the count is read after it, off the way of the answer.
  void watch() {
    wake_.async_wait(asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& error) {
      if (error) return;  // the context is going
      run_queued();
      // Work queued from here on writes the count again, which the next
      // wait sees; work queued before this read is taken just below.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_descriptor_, &count, sizeof count);
      run_queued();
      watch();
    });
  }

  void run_queued() {
    taken_.clear();
    take_into(taken_);
    for (IoWork& work : taken_) {
      // As with the context's own handlers: one failing piece of work does
      // not stop the others, nor the inbox.
      try {
        work();
      } catch (const std::exception&) {
      }
    }
    taken_.clear();
  }

  asio::posix::stream_descriptor wake_;
  // Reused from turn to turn, so taking the queue allocates nothing.
  std::vector<IoWork> taken_;
};

}  // namespace

void IoInbox::push(IoWork work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (shut_) return;
    // Only the first piece of work since the io thread last took the queue
    // needs to wake it.
    wake = queued_.empty();
    queued_.push_back(std::move(work));
  }
  if (wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_descriptor_, &one, sizeof one);
  }
}

void IoInbox::take_into(std::vector<IoWork>& into) {
  std::lock_guard lock(mutex_);
  into.swap(queued_);
}

void IoInbox::shut() {
  std::vector<IoWork> dropped;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    dropped.swap(queued_);
  }
}

IoInbox& io_inbox(asio::io_context& context) { return asio::use_service<InboxService>(context); }

IoInbox& io_inbox_of(const asio::any_io_executor& executor) {
  return io_inbox(executor.target<asio::io_context::executor_type>()->context());
}

}  // namespace velmora::shell::bridge
