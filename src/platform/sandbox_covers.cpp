#include "platform/sandbox_covers.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

// The processes the kernel lists as `pid`'s children (its first thread's).
std::vector<pid_t> children_of(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream listed("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; listed >> child;) children.push_back(child);
  return children;
}

}  // namespace

std::size_t cover_in_running_sandboxes(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return 0;
  struct stat own {};
  if (::stat("/proc/self/ns/mnt", &own) != 0) return 0;
  std::vector<std::string> command{confinement_helper().string(), "--cover"};
  for (const auto& path : paths) command.push_back(path.string());
  std::vector<ino_t> covered;
  std::size_t failed = 0;
  for (const pid_t root : ProcessTree::of_this_process().sandboxes().live()) {
    // bubblewrap stays in our namespaces and its first child holds the
    // sandbox's; pasta has neither.
    std::vector<pid_t> candidates{root};
    std::ranges::copy(children_of(root), std::back_inserter(candidates));
    for (const pid_t pid : candidates) {
      const UniqueFd process(::open(("/proc/" + std::to_string(pid)).c_str(), O_DIRECTORY | O_CLOEXEC));
      if (!process) continue;
      const UniqueFd mount(::openat(process.get(), "ns/mnt", O_RDONLY | O_CLOEXEC));
      struct stat view {};
      if (!mount || ::fstat(mount.get(), &view) != 0) continue;
      if (view.st_ino == own.st_ino || std::ranges::find(covered, view.st_ino) != covered.end()) continue;
      covered.push_back(view.st_ino);
      // The user namespace that owns that mount namespace, from the same
      // descriptor.
      const UniqueFd user(::ioctl(mount.get(), NS_GET_USERNS));
      if (!user) {
        ++failed;
        continue;
      }
      (void)::fcntl(user.get(), F_SETFD, FD_CLOEXEC);
      const int descriptors[] = {user.get(), mount.get()};
      const auto status = run_helper(command, descriptors);
      if (!status || *status != 0) ++failed;
    }
  }
  return failed;
}

}  // namespace velmora::platform
