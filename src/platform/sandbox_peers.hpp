#pragma once
// The program's own listeners against its sandboxes. A confined child may
// have read anything (a session log, a browser's history) and so may know
// a listener's key; what it must not have is a way in:
// - the ports the program listens on are kept from the children that start
//   after they open (Landlock's TCP connect rules, where the kernel has them);
// - every connection a listener accepts is judged by whose socket its peer
//   is: it is served only when a process outside every sandbox this
//   process started is seen holding it; one held inside a sandbox (pasta,
//   which carries a sandbox's connections, counts as one), or seen held by
//   no process (the peer closed it, leaving its request behind; its only
//   descriptor is in flight over a Unix socket; its holder's table cannot
//   be read), is refused.
// Both are second walls: a confined child has a network namespace of its
// own (child_network.hpp), where no listener of the program is.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace velmora::platform {

// A port one of the program's listeners is bound to (any address).
void keep_port_from_children(std::uint16_t port);
// The listener on `port` has closed: children started from now on may
// connect to that port (elsewhere) again.
void release_port_from_children(std::uint16_t port);
// Every such port, in no order, for a child that starts now.
std::vector<std::uint16_t> ports_kept_from_children();

// The first process of a sandbox (bubblewrap), recorded by the spawner as
// it starts one: every process of the sandbox runs below it.
void note_sandbox(pid_t root);

// Whether the peer of the accepted TCP connection `connected` is a socket
// of this machine that no process outside the program's sandboxes is seen
// holding, while a sandbox runs. A peer on another machine is not.
// Judged once, at the accept, from the kernel's socket table (sock_diag)
// and the sandboxes' descriptor tables.
bool peer_is_sandboxed(int connected);

}  // namespace velmora::platform
