#pragma once
// One HTTP connection of the bridge: it reads requests one at a time, lets
// them through the guard and answers pages and calls; an events request
// turns it into an event socket.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "shell/bridge/server_context.hpp"

namespace velmora::shell::bridge {

// How long a session lives. A connection taken on the spare descriptor while
// the process is out of them gets one request, a short wait for it and no
// events socket, so the spare comes back soon.
enum class SessionLength { keep_alive, one_request };

// Runs `io` on the calling thread, one of the bridge's io threads, until it
// is stopped; a handler that throws ends only itself.
void run_io_thread(boost::asio::io_context& io);

// Takes over a freshly accepted socket (bound to the io context of one io
// thread). The session registers itself; when the registry is full the
// connection gets the busy answer. Throws when not even the spare memory
// makes room for the session; the socket is then closed, or still the
// caller's when it never moved.
void start_http_session(boost::asio::ip::tcp::socket&& socket, ServerContext& server,
                        SessionLength length = SessionLength::keep_alive);

}  // namespace velmora::shell::bridge
