#pragma once
// What a listener does when the process runs out of descriptors. accept()
// then fails with EMFILE or ENFILE and keeps failing until something is
// closed, while the waiting connection makes the listener ready again at
// once: retrying straight away only spins. Every listener pauses by the one
// rule below; one that must still answer holds a spare descriptor, gives it
// up to take the waiting connection, tells the peer why and takes it back.
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/unique_fd.hpp"

namespace velmora::platform {

// How long a listener waits before it accepts again after accept() failed
// with `error` (an errno): a pause while descriptors or memory run short,
// none for a failure of one connection (the peer gave up, ECONNABORTED).
inline constexpr std::chrono::milliseconds kAcceptExhaustedPause{50};
bool is_descriptor_exhaustion(int error);
std::chrono::milliseconds accept_retry_pause(int error);

// Whether the process is near its descriptor limit: fewer than a headroom
// (a quarter of the soft limit, at most kDescriptorHeadroom) left free for
// the work of the calls already taken (a store's database and its journal
// files, a temporary file, a child's pipes). A listener that sees it takes
// one connection at a time, for one request, so that every call it took is
// served rather than failing at a store's open. Counts the open descriptors
// (open_descriptor_count).
inline constexpr int kDescriptorHeadroom = 32;
bool descriptors_running_short();

// The descriptors this process has open, nothing when they cannot be
// counted. One stat of /proc/self/fd, whose size is that number (Linux 6.2
// on: a few microseconds whatever the number, and every listener's accept
// asks); before that, a read of its entries, which costs tens of
// microseconds even for a few dozen. No allocation either way.
std::optional<std::size_t> open_descriptor_count();

// One descriptor held back (on /dev/null, close-on-exec) so that a listener
// can still take one connection when the process is at its limit.
class SpareDescriptor {
 public:
  SpareDescriptor() { restore(); }
  // Closes the spare; false when none was held.
  bool release();
  // Opens it again unless held; false while the process is still out of
  // descriptors.
  bool restore();
  bool held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

}  // namespace velmora::platform
