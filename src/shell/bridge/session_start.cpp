// A new session on a freshly accepted socket, and the io threads' loop. A
// step the system has no memory for is tried once more with the spare given
// back (spare_memory.hpp), so that no accepted connection is closed unserved.
#include <exception>
#include <new>

#include "platform/thread_slice.hpp"
#include "shell/bridge/answers_after_dispatch.hpp"
#include "shell/bridge/http_connection.hpp"

namespace velmora::shell::bridge {

void run_io_thread(boost::asio::io_context& io) {
  set_this_thread_io(&io);
  // Handler by handler rather than io.run(), so that the thread's slice
  // follows how busy it is (platform/thread_slice.hpp): with many callers
  // it never waits, and the callers it answered, woken on its processor,
  // would otherwise wait out its whole default slice to run.
  platform::BusyThreadSlice slice;
  for (;;) {
    try {
      while (io.run_one() != 0) slice.after_work();
      return;
    } catch (const std::exception&) {
      // One handler failed; the others keep being served.
    }
  }
}

void start_http_session(boost::asio::ip::tcp::socket&& socket, ServerContext& server, SessionLength length) {
  // Closed unserved here, the connection would be reset and its page left
  // with no answer: a step the system has no memory for is tried once more
  // with the spare given back. Once running, the session answers busy when
  // its request cannot be read either.
  const auto with_spare = [&server](auto&& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      server.spare_memory->release();
      return step();
    }
  };
  auto session = with_spare([&] {
    // The session's memory is taken before the socket moves into it; a
    // socket that moved into a session that then failed is closed.
    if (!socket.is_open()) throw std::bad_alloc();
    return std::make_shared<HttpSession>(std::move(socket), server, length);
  });
  if (!with_spare([&] { return server.registry->add(session); })) return with_spare([&] { session->refuse_busy(); });
  try {
    with_spare([&] { session->start(); });
  } catch (...) {
    // Never started, it would hold its connection open for nothing.
    server.registry->remove(session.get());
    throw;
  }
}

}  // namespace velmora::shell::bridge
