#pragma once
// One HTTP connection of the bridge: it reads requests one at a time, lets
// them through the guard and answers pages and calls; an events request
// turns it into an event socket.
#include <boost/asio/ip/tcp.hpp>

#include "shell/bridge/server_context.hpp"

namespace velmora::shell::bridge {

// Takes over a freshly accepted socket (bound to its own strand). The
// session registers itself; when the registry is full the socket is closed.
void start_http_session(boost::asio::ip::tcp::socket socket, ServerContext& server);

}  // namespace velmora::shell::bridge
