#pragma once
// The seccomp filter of every confined child: sockets of the families a
// child needs only (Unix, IPv4 and IPv6, the kernel's routing and device
// notices), and no Multipath TCP, which Landlock's TCP port rules do not
// cover. io_uring is refused too: its socket operation makes sockets
// without the socket call this filter sees (callers such as libuv fall
// back to plain system calls when it is missing).
#include <string>

namespace velmora::platform {

// Loads the filter for this process and all it starts (no_new_privs must be
// set already). An error text when it cannot be loaded: the child must then
// not run.
std::string refuse_unneeded_sockets();

}  // namespace velmora::platform
