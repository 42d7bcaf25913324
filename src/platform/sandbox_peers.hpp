#pragma once
// The program's own listeners against its sandboxes. A confined child may
// have read anything (a session log, a browser's history) and so may know
// a listener's key; what it must not have is a way in:
// - a sandbox has a network namespace of its own (child_network.hpp),
//   where no listener of the program is: every socket its processes make
//   lives there. A connection of the host's network on a sandbox's behalf
//   is made by its carrier, pasta, and by nothing else (pasta passes no
//   descriptor on; the spawner gives a child its streams alone);
// - the ports the program listens on are kept from the children that start
//   after they open (Landlock's TCP connect rules, where the kernel has
//   them; kept_from_children.hpp);
// - every connection a listener accepts while a sandbox runs is judged by
//   whose socket its peer is, from the kernel's socket table: refused when
//   held by no descriptor (the peer closed it, leaving its request
//   behind) or when a carrier may hold it (one whose table cannot be read
//   counts as holding it); otherwise its holder is outside every sandbox,
//   whoever it is, even one whose table nobody may read. That costs a
//   netlink question, and a carrier's table only for a connection that
//   carrier can have made, never a look at the machine's other processes.
// - where no sandbox can be made, the children run in the host's network
//   (`unconfined` roots): while one runs, a connection is served only when
//   a process outside the unconfined trees is seen holding it (the
//   machine's readable descriptor tables, read off the listeners' threads:
//   `judge_peer_apart`), so that one of theirs in flight over `SCM_RIGHTS`,
//   or held below them, is refused.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/unique_fd.hpp"

namespace velmora::platform {

enum class SandboxRootKind {
  namespaced,  // bubblewrap with namespaces of its own: nothing below it is in the host's network
  unconfined,  // a child started where no sandbox can be made: it shares the host's network
};

// A sandbox's carrier (pasta): its sockets of the host's network are the
// sandbox's connections. It connects to the host's loopback only on the
// ports it forwards; any other connection it makes leaves from the host's
// other addresses.
struct SandboxCarrier {
  pid_t pid = 0;
  std::vector<std::uint16_t> host_ports;
};

// What runs of the sandboxes at one moment.
struct LiveSandboxes {
  bool any = false;
  std::vector<pid_t> namespaced;  // the sandboxes' first processes (bubblewrap)
  std::vector<pid_t> unconfined;  // the unconfined roots
  std::vector<SandboxCarrier> carriers;
};

// The first processes of the sandboxes this process started and their
// carriers, owned by the process tree (`ProcessTree::sandboxes`). Safe from
// any thread; its lock is its own and held only over its list (one poll of
// the roots' pidfds included), never across a start.
class SandboxRoots {
 public:
  SandboxRoots() = default;
  SandboxRoots(const SandboxRoots&) = delete;
  SandboxRoots& operator=(const SandboxRoots&) = delete;

  // Recorded by the spawner as it starts one; nothing when it is gone already.
  void note(pid_t root, SandboxRootKind kind = SandboxRootKind::namespaced);
  // A sandbox's pasta, with the host's loopback ports it forwards.
  void note_carrier(pid_t carrier, std::vector<std::uint16_t> host_ports);
  // The roots and carriers still running; the ended ones are dropped.
  LiveSandboxes live();

 private:
  struct Root {
    pid_t pid;
    UniqueFd exit_watch;         // its pidfd: readable once it has ended, so a reused pid is never taken for it
    unsigned long long started;  // where no pidfd could be had: its start time names it
    SandboxRootKind kind;
    bool carrier;
    std::vector<std::uint16_t> host_ports;
  };
  void add(Root root);
  std::mutex mutex_;
  std::vector<Root> roots_;
};

enum class PeerVerdict {
  served,
  refused,
  ask_apart,  // only the slow judgment tells (an unconfined root runs): judge_peer_apart
};

// The judgment of the accepted TCP connection `connected` that costs
// nothing that grows with the machine: a netlink question, and a
// carrier's descriptor table where that carrier can have made the
// connection. A peer on another machine is served.
PeerVerdict quick_peer_verdict(SandboxRoots& sandboxes, int connected);

// Whether the peer of `connected` is to be refused, the whole judgment
// (the quick one, then while an unconfined root runs the unconfined trees
// and the machine's readable descriptor tables). Runs on its caller.
bool peer_is_sandboxed(SandboxRoots& sandboxes, int connected);

// peer_is_sandboxed on a thread of its own, one connection after another,
// then `done(refused)` there; `connected` (a descriptor of the connection
// the judge owns) is closed after. For the listeners, whose threads serve
// the other connections meanwhile.
void judge_peer_apart(SandboxRoots& sandboxes, UniqueFd connected, std::function<void(bool refused)> done);

}  // namespace velmora::platform
