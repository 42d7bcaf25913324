#pragma once
// Callers on keep-alive loopback connections, each sending its next call as
// soon as the last one was answered: what the benchmarks of many callers
// run against the program's bridge and against their floors alike.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::bench {

// A connected loopback socket with Nagle's delay off; throws when the
// connection is refused.
int connect_loopback_nodelay(std::uint16_t port);

// Reads one HTTP message (head and a Content-Length body) from `fd` into
// `message`, keeping what came after it in `pending`. False at the end.
bool read_http_message(int fd, std::string& pending, std::string& message);

struct CallerRun {
  std::vector<double> latencies;  // seconds, every call of every caller, first calls included
  double seconds = 0;             // the run's length
};

// `callers` connections to `port`, opened at once, each sending `request`
// back to back for about `seconds` (at least one call each); throws when a
// call is not answered "HTTP/1.1 200" ending with `answer_ends_with`.
CallerRun run_callers(std::uint16_t port, const std::string& request, const std::string& answer_ends_with, int callers,
                      double seconds);

}  // namespace velmora::bench
