#pragma once
// The limits and settings of one running web bridge, fixed when it starts:
// the port and token, the size limits of heads, bodies and parsed calls, the
// connection count and the time limits. The bridge hands them to every
// connection through its shared context, so they stand below both; every
// limit is a ceiling that a request is refused past, never one it waits at.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::shell {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;       // empty: 32 random bytes from the OS, as hex
  std::size_t max_head_bytes = 64 * 1024;
  std::uint64_t max_body_bytes = std::uint64_t{256} * 1024 * 1024;
  // JSON calls parse into many times their size (bytes go to commands as
  // they are): their bodies have a smaller limit, and the parsed arguments
  // may take at most max_json_value_bytes of memory, so a JSON call holds at
  // most both at once.
  std::uint64_t max_json_body_bytes = std::uint64_t{64} * 1024 * 1024;
  std::size_t max_json_value_bytes = std::size_t{256} * 1024 * 1024;
  // All calls in flight together, bodies and parsed arguments: past it a new
  // call gets 503 before its body is read. At least what one call may take.
  std::uint64_t max_call_memory_bytes = std::uint64_t{512} * 1024 * 1024;
  // Of that, what only small calls (bodies under 1 MiB) may take: large
  // calls together hold at most the rest, so they never leave the page's
  // ordinary calls refused. A small call takes at most 17 MiB (its body and
  // 16 bytes per byte of it to parse), most far less.
  std::uint64_t small_call_memory_bytes = std::uint64_t{64} * 1024 * 1024;
  // Past this, the oldest connection that has not shown the token yet is
  // closed for the new one; with none such, the new one gets 503.
  std::size_t max_connections = 256;
  // How long an open connection may wait for a request to begin, and how
  // long a begun request head may take to arrive.
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds head_timeout{10'000};
  // The io threads share one readiness loop: each ready connection is
  // served by whichever of them is free, one handler of a connection at a
  // time. 0: one fewer than the processors this process may run on, at most two,
  // at least one (default_io_threads): a thread for each connection spent
  // half of a busy processor's time in the kernel's wake-ups and switches,
  // while a loop serving many takes several ready connections a wake-up.
  std::size_t io_threads = 0;
};

}  // namespace velmora::shell
