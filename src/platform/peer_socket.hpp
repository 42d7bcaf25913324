#pragma once
// The other end of an accepted TCP connection, as this machine's kernel
// holds it: asked of sock_diag by the connection's two addresses.
#include <sys/socket.h>

namespace velmora::platform {

struct PeerSocket {
  bool found = false;   // false: no socket of this machine has that address (a remote peer)
  unsigned inode = 0;   // 0: held by no descriptor (closed, its request perhaps left behind)
  bool failed = false;  // the kernel could not be asked
};

// The socket whose own end is `peer` and whose other end is `local`: the
// connecting side of a connection this process accepted.
PeerSocket peer_socket(const sockaddr_storage& local, const sockaddr_storage& peer);

// Whether `address` (IPv4, IPv6, IPv4 in IPv6) is of the loopback.
bool is_loopback_address(const sockaddr_storage& address);

// The port of an IPv4 or IPv6 address, in host order.
unsigned short address_port(const sockaddr_storage& address);

}  // namespace velmora::platform
