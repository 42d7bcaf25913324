#pragma once
// Confinement through Landlock, applied by velmora-confine inside a
// sandbox. Four independent rules, each asked for on its own:
// - write confinement: the process (and everything it starts) may read
//   everywhere but create, change, rename or remove files only beneath the
//   folders it is given (and write to device files such as /dev/null).
//   Paths are judged by the file they reach, so a link inside a writable
//   folder to one outside does not widen it.
// - IPC scoping (ABI 6 and later): no connection to an abstract Unix socket
//   made outside the process's own Landlock domain (the X server's and an
//   abstract session bus stay out of reach even in the host's network
//   namespace), and no signal to a process outside it.
// - named Unix sockets (where the kernel has the rule): no connection to
//   one outside the given folders, but to the domain's own sockets.
// - TCP connections (ABI 4 and later): to every port but the ones given
//   (the program's own listeners), on any address.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

// The kernel's Landlock ABI version; 0 when the kernel offers none.
int landlock_abi();

// What the program says at start when the kernel offers none: the children
// whose writes would be confined write as the user.
inline constexpr std::string_view kNoLandlockStartText =
    "Landlock is not available in this kernel: workspace commands are refused, other children write as the user";

// The first ABI that scopes abstract Unix sockets and signals.
inline constexpr int kLandlockScopeAbi = 6;
// The first ABI with TCP connect rules.
inline constexpr int kLandlockNetworkAbi = 4;

// Whether the kernel's Landlock confines connections to named Unix sockets.
bool landlock_confines_unix_sockets();

struct LandlockRules {
  // Nothing: writes are not confined; else the only folders that may change.
  std::optional<std::vector<std::filesystem::path>> writable;
  bool scoped = false;  // abstract Unix sockets and signals kept to the domain
  // Nothing: connections to named Unix sockets are free; else only to
  // those beneath these folders (and the ones the domain made itself).
  std::optional<std::vector<std::filesystem::path>> unix_sockets_beneath;
  // Nothing: connections are not confined; else the TCP ports no
  // connection may reach.
  std::optional<std::vector<std::uint16_t>> refused_ports;
};

// The ruleset; an error text when Landlock (or the scoping asked for) is
// missing or a folder cannot be opened. Never a ruleset weaker than asked.
core::Result<UniqueFd> landlock_ruleset(const LandlockRules& rules);

}  // namespace velmora::platform
