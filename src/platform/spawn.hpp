#pragma once
// The one way this program starts another: fork and exec from a dedicated
// spawner thread, with an argument vector (never a shell string). Every
// child gets exactly its three standard streams (all other descriptors are
// closed before exec, whatever their close-on-exec flag), a process group of
// its own, default signal handling and, unless it is handed to the user, a
// parent-death signal, so that it cannot outlive this process. Every child
// names its kind, and runs in that kind's sandbox (sandbox.hpp). Every
// start is given the process tree it forks on (process_tree.hpp): the tree
// its caller was handed, never one looked up here.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <csignal>
#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/sandbox.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

class ProcessTree;

struct SpawnRequest {
  std::filesystem::path program;       // run as given, never looked up on PATH
  std::vector<std::string> arguments;  // after the program itself
  // The child's whole environment ("NAME=value"); none: this process's own.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path working_directory;  // empty: ours
  // The descriptors that become the child's standard input, output and
  // error; -1 puts the null device there. They stay open in the caller.
  std::array<int, 3> streams{-1, -1, -1};
  // Sent to the child when this process ends (SIGKILL unless the child needs
  // a moment to end what it started); 0 only for programs handed over to the
  // user (a browser, an editor), which then also get a session of their own.
  int parent_death_signal = SIGKILL;
  // The folders the child may change: a workspace command's read-only view
  // leaves them writable, and for every confined kind Landlock confines
  // writes beneath them (and the child's own temporary folder).
  std::vector<std::filesystem::path> writable;
  // The user's grant (a conversation set to full access): the child writes
  // as the user, wherever the user may.
  bool writes_as_user = false;
  // Ports of the host's loopback on which the child serves the program or
  // its pages: a confined child's own network namespace gets them forwarded
  // from the host's loopback (child_network.hpp).
  std::vector<std::uint16_t> served_ports;
  // The projects the child works in, whose own configuration (git remotes,
  // an npm registry) may name services of the host's loopback it uses.
  std::vector<std::filesystem::path> projects;
  // The program does nothing before its first input, which the caller
  // writes once the start has returned (a runner of commands): a sandbox
  // with network lets it start while pasta configures the namespace.
  bool idle_until_input = false;
};

// Starts the program in `kind`'s sandbox and answers its pid, which is also
// its process group (for a confined kind, the pid of bubblewrap, whose end
// ends the whole sandbox); the system's error text when it could not be
// started (a missing program answers "No such file or directory ..."). A
// workspace command is refused when no sandbox can be made; other kinds
// then run as they are (the program says so once at start). A kind with
// network that cannot have it through pasta runs offline, its given host
// ports carried by the program's forwarder (child_network.hpp). Forked on
// `tree`'s thread; the sandbox hides what `tree` keeps from children and is
// noted among its sandboxes.
core::Result<pid_t> spawn_process(ProcessTree& tree, ChildKind kind, const SpawnRequest& request);

// Runs `command` (a program of ours, by path) unconfined with `descriptors`
// as its 3, 4, ..., the null device as its streams, a fixed PATH and the
// parent-death signal, and waits for it: its exit status (128 + the signal
// for one killed). For short helpers only (the caller waits). Forked on
// `tree`'s thread.
core::Result<int> run_helper(ProcessTree& tree, std::vector<std::string> command, std::span<const int> descriptors);

// Ends a child's whole process group now (SIGKILL); harmless once it has gone.
void kill_process_group(pid_t leader);

// A descriptor (close-on-exec) that becomes readable once the child has
// ended, reaped or not; empty when the kernel cannot make one. It never
// reaps: that stays with whoever waits for the child.
UniqueFd open_exit_watch(pid_t child);

// Sets close-on-exec on a descriptor a library opened without it (Asio's
// sockets). Children never see it either way, since the spawner closes all
// but their streams; the flag keeps the rule for every other exec.
void mark_close_on_exec(int fd);

// Marks every descriptor above standard error close-on-exec, for a process
// that replaces itself with exec (the restart).
void close_descriptors_on_exec();

}  // namespace velmora::platform
