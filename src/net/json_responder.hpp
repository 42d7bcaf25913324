#pragma once
// A one-shot local HTTP responder on the shared local server: hands one JSON
// document to the first client that connects within 30 seconds, then closes
// its listener. Reading the request ends 30 seconds after the accept and
// after 64 KiB, whatever the client sends. The updater's local hand-over
// uses it: the caller binds a loopback listener, points the updater at it
// and starts the responder.
#include <chrono>
#include <string>
#include <thread>

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::net {

struct JsonResponderOptions {
  std::chrono::milliseconds deadline{30'000};
  // How long a read of the request waits for data before the answer goes out.
  std::chrono::milliseconds read_wait{1'000};
};

// Takes ownership of `listener` (a bound, listening socket)
// and blocks until it has answered one client or the deadline passed; its
// port is kept from `tree`'s children meanwhile (shell::LocalServer).
// Reports nothing: a caller learns of a failure through its own request.
void serve_json_once(platform::ProcessTree& tree, int listener, std::string body, JsonResponderOptions options = {});

// serve_json_once on a thread of its own; `tree` outlives the thread.
std::thread start_json_responder(platform::ProcessTree& tree, int listener, std::string body,
                                 JsonResponderOptions options = {});

}  // namespace velmora::net
