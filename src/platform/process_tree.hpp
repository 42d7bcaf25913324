#pragma once
// The one owner of what runs below this process, from its start to its end.
// `main` makes the program's tree once, before any thread, and hands it
// down: to `app`, which puts it in the application's options (so whatever
// holds an AppHandle reaches it: AppHandle::process_tree()) and hands it to
// the bridge, the listeners and the harness; every start of a child is given
// the tree it forks on (spawn.hpp), and every listener the tree whose
// children must not reach it (shell::LocalServer), and every reader and
// writer of a file the record of what it keeps (`kept`,
// platform/secret_guard).
// No code of src/ fetches it.
//
// How the tree ends with the program, whatever ends it:
//   - a child of the spawner has a parent-death signal bound to the tree's
//     thread, which lives as long as the process, so a SIGKILL of the
//     program ends it too;
//   - while the tree adopts (the whole run of the application), it is the
//     child subreaper: an orphan of the tree (a daemon a library forked
//     away, the inside of a sandbox whose outer process ended first)
//     becomes this process's child instead of init's, and its zombie is
//     collected by the tree's thread a pass or two after it ended;
//   - a sandbox's network helper (pasta, or the forwarder where pasta
//     cannot run) is ended by the tree's thread once its sandbox has ended,
//     and reaped (`end_with_sandbox`);
//   - `end` ends every descendant left, at any depth, by SIGKILL, but for
//     the daemons that clean up after themselves (a bus daemon, the
//     accessibility bus's launcher, which takes its address off the
//     display and out of the runtime folder): those are asked with SIGTERM
//     first and killed after a short grace, waited for on their pidfds.
//     A killed process runs nothing more, so `end` does not wait for the
//     kernel to finish it: it looks again at once for what one started
//     before its kill, until a look finds nothing new.
// The programs handed to the user (browsers, editors: spawn's kinds without
// a parent-death signal) keep running: each got a session of its own,
// which `end` spares with everything in it.
//
// The tree also holds what the program keeps from its children (`kept`:
// its listeners' ports, its secrets and instance paths), the sandboxes
// it started (`sandboxes`, for the listeners' peer check) and the TCP-port
// ruleset made ahead for the children with network (`port_rulesets`,
// whose making thread waits for no lock of the tree's): made with the
// tree, each behind a lock of its own that is never held across a fork or
// a call into the tree, so a start, a listener's accept and `end` never
// wait for one another.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/port_rulesets.hpp"
#include "platform/sandbox_peers.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

// What the spawner makes of a forked child in the parent.
enum class ForkedChild {
  own_group,     // a process group of its own (set by the parent too, so a group kill right after the fork finds it)
  handed_over,   // a session of its own, spared by `end`
};

// How long `end` gives an asked daemon before SIGKILL, and its whole bound.
inline constexpr std::chrono::milliseconds kEndGrace{150};
inline constexpr std::chrono::milliseconds kEndLimit{400};
// How often the tree's thread looks for adopted zombies while it adopts.
inline constexpr std::chrono::milliseconds kReapPeriod{1000};

class ProcessTree {
 public:
  // The tree of this process: the one made here, else (a program such as a
  // test that made none) one made at first use, which adopts nothing. For
  // tests (tests/support/process_tree.hpp); the program hands its tree down.
  static ProcessTree& of_this_process();
  // The tree this process made, if any.
  static ProcessTree* current();

  // Becomes this process's tree; a second one while one lives in this
  // process is a programming error and ends the process. The program's
  // own tree is never destroyed: a signal handler or the forced stop may
  // end it at any moment of the process's life.
  ProcessTree();
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Makes this process the subreaper of its descendants for the tree's
  // life, and the tree's thread collects the adopted zombies. Call before
  // anything is started.
  void adopt_orphans();

  // The session of a program handed to the user (its pid, as it called
  // setsid): `end` spares every process in it. Safe from any thread.
  void spare_session(pid_t session);

  // Forks on the tree's thread; the child runs `become(argument)`, which
  // makes async-signal-safe calls only and never returns (exec or _exit).
  // The child's pid, or the errno of fork.
  core::Result<pid_t> fork_child(void (*become)(const void*), const void* argument, ForkedChild kind);

  // Ends `helper` (a sandbox's pasta or forwarder, forked by this tree)
  // once `sandbox` has ended, and reaps it; a helper that ends first is
  // reaped too. The tree's thread watches both through pidfds; where they
  // cannot be opened the helper is ended and reaped at once rather than
  // outlive its sandbox. A helper still watched when the tree is destroyed
  // ends with it. Safe from any thread.
  void end_with_sandbox(pid_t sandbox, pid_t helper);

  // The end of the run: every live descendant but the spared sessions, and
  // those an ended one leaves to this process, is killed (or asked first)
  // as the header says, within kEndLimit. Allocates nothing and takes no lock, so a
  // signal handler or a stop whose threads are stuck may call it; a second
  // call while one runs returns at once.
  void end();

  // What no confined child may reach; read at every start of one.
  KeptFromChildren& kept() { return kept_; }
  // The sandboxes started below this tree, for the peer check.
  SandboxRoots& sandboxes() { return sandboxes_; }
  // The Landlock layer of the next confined child with network, made for
  // the ports `kept` holds.
  PortRulesets& port_rulesets() { return port_rulesets_; }

  // Collects the zombies of adopted processes that stayed zombies since
  // the last pass (a library that forked on the main thread reaps its own
  // child long before); what the tree's thread runs every kReapPeriod.
  // How many it collected.
  int reap_adopted();

 private:
  struct Job;
  struct Memory;
  // A helper and its sandbox, by pidfd.
  struct WatchedHelper {
    UniqueFd sandbox;
    UniqueFd helper;
    pid_t helper_pid = 0;
    bool killed = false;  // its sandbox has ended; it is reaped once it has too
  };
  void start_thread();  // with mutex_ held
  void wake();
  void serve();
  // The tree's thread between jobs: waits for a wake, an end of a watched
  // sandbox or helper, or (while adopting) the next reaping pass.
  void watch(std::vector<WatchedHelper>& helpers, std::chrono::steady_clock::time_point& next_reap);

  // Made with the tree: `end` may run in a signal handler, where nothing
  // may be allocated.
  std::unique_ptr<Memory> memory_;
  // Each with its own lock: never `mutex_`, which the fork jobs hold.
  KeptFromChildren kept_;
  SandboxRoots sandboxes_;
  PortRulesets port_rulesets_{kept_};  // after kept_, which it reads
  std::atomic<bool> adopting_ = false;
  std::mutex mutex_;
  UniqueFd wake_;  // an eventfd: a job, an adoption, a watch or the stop
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  bool stopping_ = false;
  // Handed over by end_with_sandbox, taken by the tree's thread.
  std::mutex added_mutex_;
  std::vector<WatchedHelper> added_;
  std::thread thread_;  // started by the first fork or adoption
};

}  // namespace velmora::platform
