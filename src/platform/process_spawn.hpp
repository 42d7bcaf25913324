#pragma once
// Starting another program: always from an argument vector, never through a
// shell, so no argument can change what runs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/sandbox.hpp"

namespace velmora::platform {

// Starts `program` with `arguments` (not including the program itself) and
// does not wait for it; the child is reaped in the background when it ends.
// The program is handed over to the user (a browser, an editor): it gets a
// session of its own and no parent-death signal, so it stays when we end.
// Fails with the system's error text when the program cannot be started.
// Each start here forks on the `tree` it is given (spawn.hpp).
core::Result<void> spawn_detached(ProcessTree& tree, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments);

// How a program ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  bool by_signal = false;
  bool success() const { return !by_signal && code == 0; }
  // "exit status: 2", "signal: 9"
  std::string text() const;
};

// Starts `program` with `arguments` as a child of `kind`, standard input,
// output and error on the null device, and waits for it to end (a launcher
// handed to the user gets its session, so what it opens stays). Fails with
// the system's error text when the program cannot be started.
core::Result<ExitStatus> run_to_exit(ProcessTree& tree, ChildKind kind, const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments);

// As run_to_exit, waiting at most `limit` (real time): nothing when the
// program still runs then, and it is reaped in the background when it ends.
core::Result<std::optional<ExitStatus>> run_to_exit_within(ProcessTree& tree, ChildKind kind,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds limit);

}  // namespace velmora::platform
