#pragma once
// The program's own listeners against its sandboxes. A confined child may
// have read anything (a session log, a browser's history) and so may know
// a listener's key; what it must not have is a way in:
// - the ports the program listens on are kept from the children that start
//   after they open (Landlock's TCP connect rules, where the kernel has them;
//   kept_from_children.hpp);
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

#include <mutex>
#include <vector>

namespace velmora::platform {

// The first processes of the sandboxes this process started (bubblewrap,
// and pasta, which carries a sandbox's connections), owned by the process
// tree (`ProcessTree::sandboxes`): every process of a sandbox runs below
// one. Safe from any thread; its lock is its own and held only over its
// list (a look at each root's start time included), never across a start.
class SandboxRoots {
 public:
  SandboxRoots() = default;
  SandboxRoots(const SandboxRoots&) = delete;
  SandboxRoots& operator=(const SandboxRoots&) = delete;

  // Recorded by the spawner as it starts one; nothing when it is gone already.
  void note(pid_t root);
  // The roots still running; the ended ones are dropped.
  std::vector<pid_t> live();

 private:
  struct Root {
    pid_t pid;
    unsigned long long started;  // the process's start time: a reused pid is another process
  };
  std::mutex mutex_;
  std::vector<Root> roots_;
};

// Whether the peer of the accepted TCP connection `connected` is a socket
// of this machine that no process outside `sandboxes` is seen holding,
// while one of them runs. A peer on another machine is not.
// Judged once, at the accept, from the kernel's socket table (sock_diag)
// and the sandboxes' descriptor tables.
bool peer_is_sandboxed(SandboxRoots& sandboxes, int connected);

}  // namespace velmora::platform
