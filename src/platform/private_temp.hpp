#pragma once
// A /tmp of the child's own. The host's /tmp is where any program of the
// user may listen (a session bus of another login, an X-autolaunched one,
// Debian's `unix:tmpdir=/tmp`), named in no variable a child could be kept
// from: so a child that does not show anything to the user gets an empty
// tmpfs there instead, and only the entries of the host's /tmp that hold
// what it is given (its program, arguments, folders, home, the data folder)
// are bound back, each the whole top-level entry. A socket made later in
// the host's /tmp, or in an entry not given, is out of its sight.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora::platform {

// The host's temporary folder as every child sees it.
inline constexpr std::string_view kHostTemporaryFolder = "/tmp";

// The entries of /tmp that hold `given` paths (absolute ones; an argument
// "--name=/tmp/..." counts by its value), as they are on the host.
std::vector<std::filesystem::path> temporary_entries_given(const std::vector<std::string>& given);

// What a child is given that may lie in /tmp: `program`, `arguments`, the
// folders, the confinement `helper`, this process's executable and its
// `data_folder`, and the home, XDG and temporary folders of `environment` (the
// child's, "NAME=value"; empty: this process's).
std::vector<std::string> paths_given_to_child(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::filesystem::path>& writable,
                                              const std::filesystem::path& working_directory,
                                              const std::filesystem::path& helper,
                                              const std::filesystem::path& data_folder,
                                              std::span<const std::string> environment);

// The bubblewrap mounts: the tmpfs (of `tmpfs_size` bytes; 0: the kernel's
// default), then each entry of `given` bound back, read-only when
// `read_only`. Nothing when the host has no /tmp folder.
std::vector<std::string> private_temp_mounts(const std::vector<std::string>& given, bool read_only,
                                             std::uint64_t tmpfs_size);

// For a child that keeps the host's /tmp (it is handed paths there while it
// runs): the folders beneath which it may connect to named Unix sockets
// where Landlock confines them. Every entry of / but /tmp and /run, every
// entry of /run but the users' runtime folders (/run/user), and the folder
// of `SSH_AUTH_SOCK` (an agent in /tmp); its own sockets stay free anyway.
std::vector<std::filesystem::path> unix_socket_folders();

}  // namespace velmora::platform
