// velmora-confine FOLDER... -- PROGRAM ARGUMENT...
// Runs inside a workspace sandbox, after bubblewrap has made everything but
// the given folders read-only: adds Landlock's write confinement beneath the
// same folders as a second layer (Landlock forbids the mounts bubblewrap
// makes, so it can only come after them), then becomes PROGRAM. It never
// runs PROGRAM unconfined: any failure ends it with status 126.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/landlock.hpp"

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> writable;
  int program = 1;
  for (; program < argc && std::string_view(argv[program]) != "--"; ++program) writable.emplace_back(argv[program]);
  ++program;
  if (program >= argc) {
    std::fprintf(stderr, "velmora-confine: usage: velmora-confine FOLDER... -- PROGRAM ARGUMENT...\n");
    return 126;
  }
  auto ruleset = velmora::platform::write_confinement(writable);
  if (!ruleset) {
    std::fprintf(stderr, "velmora-confine: %s\n", ruleset.error().c_str());
    return 126;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_landlock_restrict_self, ruleset->get(), 0U) != 0) {
    std::fprintf(stderr, "velmora-confine: %s\n", std::strerror(errno));
    return 126;
  }
  (void)ruleset->close();
  ::execv(argv[program], argv + program);
  std::fprintf(stderr, "velmora-confine: %s: %s\n", argv[program], std::strerror(errno));
  return 127;
}
