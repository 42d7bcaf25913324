#include "platform/sandbox_covers.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/sandbox.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

// Every process below `root`, at any depth, as the kernel lists each
// thread's children (a child forked by any thread of a process is listed
// under that thread). A child that makes a mount namespace of its own below
// its sandbox (`unshare -m`) is found this way too.
std::vector<pid_t> processes_below(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
      std::ifstream listed(task->path() / "children");
      for (pid_t child = 0; listed >> child;) {
        if (std::ranges::find(found, child) != found.end()) continue;
        found.push_back(child);
        pending.push_back(child);
      }
    }
  }
  return found;
}

}  // namespace

std::size_t cover_in_running_sandboxes(ProcessTree& tree, const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return 0;
  struct stat own {};
  if (::stat("/proc/self/ns/mnt", &own) != 0) return 0;
  std::vector<std::string> command{confinement_helper().string(), "--cover"};
  for (const auto& path : paths) command.push_back(path.string());
  std::vector<ino_t> covered;
  std::size_t failed = 0;
  const LiveSandboxes live = tree.sandboxes().live();
  for (const pid_t root : live.namespaced) {
    // bubblewrap stays in our namespaces and its first child holds the
    // sandbox's, shared by what runs below it but for a namespace a child
    // made of its own (covered in each); pasta has none.
    for (const pid_t pid : processes_below(root)) {
      const UniqueFd process(::open(("/proc/" + std::to_string(pid)).c_str(), O_DIRECTORY | O_CLOEXEC));
      if (!process) continue;
      const UniqueFd mount(::openat(process.get(), "ns/mnt", O_RDONLY | O_CLOEXEC));
      struct stat view {};
      if (!mount || ::fstat(mount.get(), &view) != 0) continue;
      if (view.st_ino == own.st_ino || std::ranges::find(covered, view.st_ino) != covered.end()) continue;
      covered.push_back(view.st_ino);
      // The user namespace that owns that mount namespace, from the same
      // descriptor (one a child made below the sandbox's is still the
      // user's own: joining it from outside is allowed as for the first).
      const UniqueFd user(::ioctl(mount.get(), NS_GET_USERNS));
      if (!user) {
        ++failed;
        continue;
      }
      (void)::fcntl(user.get(), F_SETFD, FD_CLOEXEC);
      const int descriptors[] = {user.get(), mount.get()};
      const auto status = run_helper(tree, command, descriptors);
      if (!status || *status != 0) ++failed;
    }
  }
  return failed;
}

}  // namespace velmora::platform
