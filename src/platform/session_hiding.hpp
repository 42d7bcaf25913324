#pragma once
// The bubblewrap mounts that close the desktop session to a confined child
// and keep the program's secrets from it. Judged at each start, from what
// exists then: a folder is hidden by an empty tmpfs, a file or socket by
// /dev/null bound over it (both only where they exist: a mount point cannot
// be made on the read-only view).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kept_from_children.hpp"

namespace velmora::platform {

// The session's variables a child that does not reach the desktop is not given.
inline constexpr const char* kDesktopSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                           "DBUS_SESSION_BUS_ADDRESS"};

// `desktop`: the child keeps the display, the session bus and the runtime
// folder (notifications and dialogs); else all three are hidden. Either way
// the paths of `kept` are hidden, and the data folder is hidden
// whole or, with `data_folder`, shown as it is, live. Each tmpfs holds at
// most `tmpfs_size` bytes (0: the kernel's default, half the memory).
std::vector<std::string> session_hiding_mounts(const ChildPrivacy& kept, bool desktop, bool data_folder,
                                               std::uint64_t tmpfs_size);

// Right after the root's bind, before anything is hidden (a bind made later
// would show again what is hidden below it): the data folder and every
// folder above it made mount points, so a child that writes as the user
// cannot rename one of them away. Nothing for a read-only view. Makes the
// secrets folder first where it is missing (make_secrets_folder).
std::vector<std::string> data_folder_pins(const ChildPrivacy& kept, bool read_only);

// Last, after every writable folder is bound (one may hold a data folder):
// an empty read-only folder over the secrets folder and each hidden folder
// of `kept` (other data folders' secrets, the instances' sockets
// and address files), so nothing made, replaced or renamed in one later is
// ever in sight.
std::vector<std::string> secrets_hiding_mounts(const ChildPrivacy& kept);

}  // namespace velmora::platform
