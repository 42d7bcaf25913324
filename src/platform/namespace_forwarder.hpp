#pragma once
// The program's own forwarder between the host's loopback and a sandbox's
// network namespace, for a sandbox pasta could not connect (no outside
// network, no pasta): the child still reaches the host's loopback services
// it is given, and the program's pages the port it serves.
// - A small helper, forked from the program without exec, joins the
//   sandbox's user and network namespaces (opened by descriptor, as for
//   pasta) and makes sockets there on request: a listener on the
//   namespace's 127.0.0.1:PORT for each host port, and a fresh unconnected
//   socket for each connection to a port the child serves (listeners on
//   the namespace's [::1] too, carried to the host's 127.0.0.1). It holds
//   nothing of the program's (every other descriptor closed, not
//   dumpable) and lives in none of the sandbox's other namespaces, so no
//   process of the sandbox can name it.
// - One thread of the program relays the bytes: what the child opens on a
//   host port is connected to the host's 127.0.0.1:PORT, unless that port
//   is one of the program's listeners at that moment (checked at every
//   connection, as the listeners come and go); what the pages open on a
//   served port's host listener is connected to the child's.
// - Both end once the sandbox has ended.
#include <sys/types.h>

#include <cstdint>
#include <span>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/process_tree.hpp"

namespace velmora::platform {

// Relays for the sandbox `sandbox`, whose namespaces `user` and `net` are
// (borrowed: the forwarder keeps copies of its own). Listening sockets are
// ready when this returns, so the child's first connection finds them.
// The helper, forked on `tree`, by its pid (for `end_with_sandbox`) once
// everything is in place.
core::Result<pid_t> start_namespace_forwarder(ProcessTree& tree, pid_t sandbox, int user, int net,
                                              std::span<const std::uint16_t> host_ports,
                                              std::span<const std::uint16_t> served_ports,
                                              const KeptFromChildren& kept);

}  // namespace velmora::platform
