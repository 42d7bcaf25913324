#pragma once
// The WebSocket of one page: it pushes the page's events and channel
// messages as text frames, in the order the host sent them, and opens
// channels when the page asks.
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "shell/bridge/server_context.hpp"

namespace velmora::shell::bridge {

// Completes the upgrade that `request` asked for on `stream` and subscribes
// the socket to the events of `window_label`. False when the registry is
// shut or full; the stream is then closed.
bool start_event_socket(boost::beast::tcp_stream stream, ServerContext& server, std::string window_label,
                        boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace velmora::shell::bridge
