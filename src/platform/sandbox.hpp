#pragma once
// The sandbox each kind of child runs in. Every child the program starts
// names its kind; the spawner then starts it inside bubblewrap with that
// kind's policy: user, mount, PID and network namespaces of its own (so
// nothing it starts outlives the program, whatever session or group it
// moves to, and nothing of the host's loopback is in its reach), the
// outside network through pasta only where the kind needs it, the socket
// families of the Internet, Unix and routing sockets only (no MPTCP, no
// io_uring, which makes sockets unseen by that filter), a memory bound
// where one is set, and
// for workspace commands a read-only view of everything outside the folders
// they may change (plus Landlock beneath them as a second layer). No
// confined child reaches the desktop session (display, session bus, runtime
// folder) unless its kind shows or says something to the user, nor the
// program's secrets; a child with network has its abstract Unix sockets and
// signals scoped by Landlock where the kernel offers it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_kind.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::platform {

class ProcessTree;

struct SandboxPolicy {
  std::string_view name;
  bool confined = true;            // false only for programs handed to the user
  // Every confined kind has a network namespace of its own. true: the
  // outside through pasta (child_network.hpp); false: nothing but its own
  // loopback in it.
  bool network = true;
  // Where pasta cannot start, a kind with network runs without it (true)
  // or is refused saying why (false).
  bool offline_without_pasta = false;
  bool read_only_outside = false;  // true: only SpawnRequest::writable (and /dev) may change
  // Every confined kind runs code the user did not write: it may change
  // files only beneath SpawnRequest::writable, its own temporary folder and
  // /dev (a Landlock write rule; the view stays as it is), unless the
  // request carries the user's grant (SpawnRequest::writes_as_user).
  bool writes_confined = true;
  bool desktop = false;            // keeps the display, the session bus and the runtime folder
  bool data_folder = true;         // sees the data folder (never its secrets); false: hidden but its writable folders
  std::uint64_t memory_limit = 0;  // bytes of data memory (RLIMIT_DATA); 0: none. Bounded kinds
                                   // also get no memfd or System V segment and sized tmpfs mounts
};

// The memory bound of the engines and extension hosts.
inline constexpr std::uint64_t kEngineMemoryLimit = 2ULL << 30;
// What a bounded child may map beyond its data memory: Node's V8 reserves
// about 1.25 GiB of address space before it runs anything (measured with
// Node 24); shared memory (memfd, shared mappings) counts only here.
inline constexpr std::uint64_t kReservedAddressSpace = 3ULL << 29;
// What each tmpfs a bounded child may write into holds (its own /dev/shm and
// the empty folders over the session's): enough for POSIX semaphores and
// small shared buffers. Beyond its bound, a bounded child holds at most this
// much per such tmpfs.
inline constexpr std::uint64_t kBoundedTmpfsSize = 16ULL << 20;
// The descriptors (RLIMIT_NOFILE) a bounded child may hold open, per
// process: the classic soft default Node and its modules are written
// against. Socket and pipe buffers count in no memory rlimit; this bounds
// what a bounded child can park in them (about 210 KiB per Unix socket
// with the kernel's default buffer sizes, up to 1 MiB per pipe enlarged to
// the kernel's pipe-max-size), and the descriptors it may have in flight.
inline constexpr std::uint64_t kBoundedDescriptorLimit = 1024;
constexpr std::uint64_t descriptor_limit(std::uint64_t memory_limit) {
  return memory_limit == 0 ? 0 : kBoundedDescriptorLimit;
}
// The address-space bound (RLIMIT_AS) that goes with a data-memory bound.
constexpr std::uint64_t address_space_limit(std::uint64_t memory_limit) {
  return memory_limit == 0 ? 0 : memory_limit + kReservedAddressSpace;
}

const SandboxPolicy& sandbox_policy(ChildKind kind);

// Whether a child of `policy` is kept from the program's listeners' ports
// by Landlock's TCP rules (the kinds with network, where the kernel's ABI
// `landlock_abi` has them).
bool refuses_listener_ports(const SandboxPolicy& policy, int landlock_abi);

// bubblewrap, the sandbox every confined child starts in.
inline constexpr std::string_view kBubblewrap = "/usr/bin/bwrap";

// Why this system cannot make the namespaces (bubblewrap missing, or the
// kernel or container refusing them); nothing when it can. Checked once, by
// starting a trial sandbox on the tree of the first caller (a process has
// one tree), hiding what it keeps.
const std::optional<std::string>& sandbox_unavailable_reason(ProcessTree& tree);

// The answer when a workspace command cannot be confined.
inline constexpr std::string_view kNoSandboxText = "child sandboxes are not available: ";

// The program that applies Landlock inside a sandbox and then runs the
// child: beside the running executable, else the one of the build tree.
std::filesystem::path confinement_helper();

// The whole argument vector (bubblewrap first) that runs `program` with
// `arguments` under `kind`'s policy, kept from what `kept` holds at this
// moment (one look for the whole command); `writable` are the folders a
// workspace command or a kind whose writes are confined may change (nothing
// is confined for the latter when `writes_as_user`, the user's grant),
// `working_directory` (may be empty) where it starts.
// `landlock_abi` is the kernel's (it decides whether IPC is scoped).
// bubblewrap sets PWD; `pwd` is the child's own (nothing: it has none), put
// back by env(1) so the child's environment stays exactly the one given.
// `environment` is the child's ("NAME=value"; empty: this process's), whose
// home and temporary folders it is given. With `port_rules_given`,
// velmora-confine gets the TCP-port rules as a ruleset at kPortRulesFd
// (child_network.hpp) instead of the ports to make them from.
std::vector<std::string> sandboxed_command(ChildKind kind, const KeptFromChildren& kept,
                                           const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::filesystem::path>& writable,
                                           bool writes_as_user,
                                           const std::filesystem::path& working_directory,
                                           const std::optional<std::string>& pwd, int landlock_abi,
                                           std::span<const std::string> environment = {},
                                           bool port_rules_given = false);

}  // namespace velmora::platform
