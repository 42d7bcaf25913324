#pragma once
// The network of a confined child. Every confined kind runs in a network
// namespace of its own (bubblewrap's --unshare-net): the host's loopback,
// and with it every listener of the program, its abstract Unix sockets and
// the other services of the machine, are not in it. A kind with network
// reaches the outside through pasta, started by the spawner for that
// child alone, on the namespaces bubblewrap made:
// - the host's loopback is not mapped into the namespace (--no-map-gw);
// - of the host's loopback services, only the ports the child's own
//   configuration names are forwarded, one by one (forwarded_host_ports),
//   never a port of the program's listeners;
// - a port the child serves to the program's pages is forwarded the other
//   way, bound on the host's loopback only;
// - pasta counts as a process of the sandbox for the listeners' peer check,
//   so a connection it opens on the child's behalf is refused there too;
// - it ends once the sandbox has ended, and with the program.
// Where pasta cannot start (not installed; no outside network), the child
// runs offline: the program's own forwarder carries the same ports
// (namespace_forwarder.hpp), and the user and the model are told once
// (offline_note.hpp).
// The namespaces are opened through one descriptor each, checked against
// what bubblewrap reported, and handed to pasta as such: a reused process
// id cannot point it at another namespace.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/process_tree.hpp"
#include "platform/program_names.hpp"
#include "platform/sandbox_peers.hpp"

namespace velmora::platform {

// The answer when a kind that needs the network cannot have it, followed
// by what is missing and what to do (offline_note_text) and why.
inline constexpr std::string_view kNoNetworkText = "子进程的网络无法建立：";

// How long bubblewrap may take to report its namespaces and pasta to
// configure them, each; named so that tests of a slow machine can see it.
inline constexpr std::chrono::seconds kNetworkStartLimit{20};

// The host's loopback ports a child with `environment` ("NAME=value")
// reaches: the port of every loopback address (127.0.0.0/8, localhost,
// [::1]) with an explicit port that a value names (a proxy, a local model
// server, an outside service's base address the user pointed at this
// machine), less the ports `kept` holds (the program's own listeners');
// ascending, each once.
// `also` are further ports the kind's usual configuration names
// (usual_services.hpp), kept from children the same way.
std::vector<std::uint16_t> forwarded_host_ports(std::span<const std::string> environment,
                                                const KeptFromChildren& kept,
                                                std::span<const std::uint16_t> also = {});

// pasta's arguments (the program first) for a sandbox whose user and network
// namespaces it finds at descriptors 3 and 4, writing its pid to its
// standard output once the namespace is configured.
std::vector<std::string> pasta_command(std::span<const std::uint16_t> host_ports,
                                       std::span<const std::uint16_t> served_ports);

// A free TCP port of the host's loopback at this moment, for a child to
// serve on (forwarded to it through `served_ports`).
core::Result<std::uint16_t> free_loopback_port();

// How the spawner starts what the network start needs, and ends it: bubblewrap with the
// given descriptors as 3, 4, ...; and pasta, unconfined (it needs the
// host's network and confines itself), with its streams and the
// descriptors as 3, 4, ... Both get the spawner's usual care (nothing else
// inherited, a process group of their own, the parent-death signal).
struct NetworkLaunchers {
  std::function<core::Result<pid_t>(std::vector<std::string> command, std::span<const int> descriptors)> sandbox;
  std::function<core::Result<pid_t>(std::vector<std::string> command, std::array<int, 3> streams,
                                    std::span<const int> descriptors)>
      helper;
  // Ends a helper (pasta, the forwarder) once its sandbox has ended, and
  // reaps it: the process tree's `end_with_sandbox`.
  std::function<void(pid_t sandbox, pid_t helper)> end_with_sandbox;
};

// How often a sandbox that ended before its program ran is started.
inline constexpr int kSandboxStartAttempts = 3;

// The descriptor on which velmora-confine, first in every sandbox, says it
// runs and waits to be let go on (its --start-fd): bubblewrap's set-up of
// the namespace is over by then, so pasta never races it.
inline constexpr int kSandboxStartFd = 4;
// Where velmora-confine finds the TCP-port ruleset made ahead for it (its
// --port-rules-fd), when one is given.
inline constexpr int kPortRulesFd = 5;

struct ChildNetworkRequest {
  bool outside = true;  // false: no pasta, the namespace keeps only its loopback
  std::vector<std::uint16_t> host_ports;    // see forwarded_host_ports
  std::vector<std::uint16_t> served_ports;  // the child's, on the host's loopback
  // Where pasta cannot start: true runs the child without the outside (its
  // namespace holds its own loopback, and the host's ports and its served
  // ports carried by the program's forwarder, namespace_forwarder.hpp);
  // false refuses it with kNoNetworkText and pasta's reason.
  bool offline_without_pasta = false;
  // What the forwarder refuses at each connection (the program's listeners).
  const KeptFromChildren* kept = nullptr;
  // The tree the forwarder's helper is forked on (the spawner's).
  ProcessTree* tree = nullptr;
  // Told pasta's reason once a child runs offline, before its program runs.
  std::function<void(std::string_view reason)> offline;
  // A ruleset for velmora-confine (port_rulesets.hpp), placed at
  // kPortRulesFd; -1: none. Held by the caller.
  int port_rules = -1;
  // true: the child's program does nothing before its first input, which its
  // owner writes only once the start has returned (a runner of commands):
  // it is let go as soon as pasta is started, so that it starts while pasta
  // configures the namespace. Its network is ready, or it runs offline,
  // before the start returns, as for any other child.
  bool idle_until_input = false;
};

// Starts `bubblewrap_command` (a sandbox with a network namespace of its
// own, velmora-confine with --start-fd=kSandboxStartFd first in it), waits
// until velmora-confine runs, connects its namespace through pasta where it
// has network, then lets it go on (with `idle_until_input`, once pasta is
// started); answers bubblewrap's pid once the network is ready. pasta is
// noted among `sandboxes` before the sandbox goes on (its sockets are the
// child's); bubblewrap is the `sandbox` launcher's to note. A start that
// ended before its program ran is made again (at most kSandboxStartAttempts
// in all).
core::Result<pid_t> start_with_network(std::vector<std::string> bubblewrap_command, const ChildNetworkRequest& network,
                                       const NetworkLaunchers& launch, SandboxRoots& sandboxes);

}  // namespace velmora::platform
