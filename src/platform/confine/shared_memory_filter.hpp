#pragma once
// The seccomp filter of memory-bounded children. Their bound is a per-process
// rlimit, and the kernel counts only mapped pages against it: a memfd or a
// System V segment holds pages that no mapping (or only a passing one)
// counts. Such a child gets neither; files of a tmpfs are bounded by the
// tmpfs's own size instead (the spawner mounts them sized).
#include <string>

namespace velmora::platform {

// Makes memfd_create and shmget fail with EPERM for this process and all it
// starts (no_new_privs must be set already). An error text when the filter
// cannot be loaded: the child must then not run.
std::string refuse_unbounded_shared_memory();

}  // namespace velmora::platform
