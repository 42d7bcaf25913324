#pragma once
// The bubblewrap mounts that close the desktop session to a confined child
// and keep the program's secrets from it. Judged at each start, from what
// exists then: a folder is hidden by an empty tmpfs, a file or socket by
// /dev/null bound over it (both only where they exist: a mount point cannot
// be made on the read-only view).
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform {

// The session's variables a child that does not reach the desktop is not given.
inline constexpr const char* kDesktopSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                           "DBUS_SESSION_BUS_ADDRESS"};

// `desktop`: the child keeps the display, the session bus and the runtime
// folder (notifications and dialogs); else all three are hidden. Either way
// the paths of child_privacy() are hidden, and the data folder is hidden
// whole or, with `data_folder`, shown without its secret entries (bound back
// entry by entry over an empty tmpfs, read-only when `read_only`). Each
// tmpfs holds at most `tmpfs_size` bytes (0: the kernel's default, half the
// memory).
std::vector<std::string> session_hiding_mounts(bool desktop, bool data_folder, bool read_only,
                                               std::uint64_t tmpfs_size);

}  // namespace velmora::platform
