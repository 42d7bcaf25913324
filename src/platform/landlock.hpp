#pragma once
// Write confinement through Landlock: a ruleset under which a process (and
// everything it starts) may read everywhere but create, change, rename or
// remove files only beneath the folders it is given (and write to the
// device files such as /dev/null). Paths are judged by the file they reach,
// so a link inside a writable folder to one outside does not widen it.
#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

// The kernel's Landlock ABI version; 0 when the kernel offers none.
int landlock_abi();

// The ruleset (applied by velmora-confine inside workspace sandboxes); an error text
// when Landlock is missing or a folder cannot be opened.
core::Result<UniqueFd> write_confinement(const std::vector<std::filesystem::path>& writable);

}  // namespace velmora::platform
