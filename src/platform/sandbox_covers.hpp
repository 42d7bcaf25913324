#pragma once
// A secret that appears after a sandbox started (the secrets folder of a
// data folder another instance of the user first ran on since) is covered
// in the views of the sandboxes running now, as a start covers it in a new
// one: for each mount namespace a process below a sandbox holds (the
// sandbox's, and any a child made of its own below it), `velmora-confine
// --cover` joins it and the user namespace owning it (both the user's own)
// and mounts over the paths there.
// The long-lived children (the extension hosts) so lose sight of it within
// moments of the program learning of it, without a restart.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/process_tree.hpp"

namespace velmora::platform {

// Covers each existing path of `paths` (an empty read-only tmpfs over a
// folder, the null device over a file) in the view of every sandbox of
// `tree` (its `sandboxes` record) running now, each by a helper forked on
// `tree`'s thread. Waits for each cover; answers how many sandboxes could
// not be covered (their helper's reasons on standard error). Not on a
// thread that serves callers.
std::size_t cover_in_running_sandboxes(ProcessTree& tree, const std::vector<std::filesystem::path>& paths);

}  // namespace velmora::platform
