#pragma once
// A helper program run to its end with bytes fed to its input and its output
// read back (the clipboard tools). Argument vector only, never a shell.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/process_spawn.hpp"
#include "platform/sandbox.hpp"
#include "platform/stop_signal.hpp"

namespace velmora::platform {

struct CapturedRun {
  ExitStatus status;
  std::string output;  // empty unless asked for
  std::string errors;  // the start of standard error
};

struct CapturedRunRequest {
  ChildKind kind = ChildKind::desktop_helper;  // the sandbox it runs in
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Variables set (a value) or removed (nullopt) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Standard input: these bytes, or the null device.
  std::optional<std::string_view> input;
  // Read standard output to its end; otherwise it goes to the null device,
  // so a program that leaves a helper running in the background (as the
  // clipboard tools do, to serve what was copied) holds no pipe of ours.
  bool read_output = false;
  // When raised while the program runs, its whole process group is ended at
  // once and the run answers as it ended (by SIGKILL): a dialog the user left
  // open does not hold the program's exit.
  const StopSignal* stop = nullptr;
  // The folders it may change (see SpawnRequest::writable).
  std::vector<std::filesystem::path> writable = {};
};

// Fails with the system's error text when the program cannot be started.
// Standard error goes to an anonymous file read once the program has ended.
// Forked on `tree`'s thread (spawn.hpp).
core::Result<CapturedRun> run_captured(ProcessTree& tree, const CapturedRunRequest& request);

}  // namespace velmora::platform
