#pragma once
// A harness runtime folder for one test: the build's harness scripts and its
// pinned Node.js, plus an app with the agent's and the harness's states.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "core/json/json.hpp"
#include "harness/harness_state.hpp"
#include "platform/sandbox.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "platform/sandbox.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness::testing {

class RuntimeFolder {
 public:
  RuntimeFolder();
  // <resources>/h
  std::filesystem::path runtime() const { return resources_.path() / "h"; }
  const std::filesystem::path& resources() const { return resources_.path(); }
  // Scripts the answers of processes started from now on ({"worker": [...]}).
  void script_answers(const core::Json& answers);
  // Puts a wrapper in place of Node.js that notes every start in `log`
  // (where the process started may write) before it runs the real one;
  // `starts()` then counts the processes started.
  void count_starts(const std::filesystem::path& log);
  int starts() const;

 private:
  test::TempDir resources_;
  std::filesystem::path starts_log_;
};

// An environment that would stop Node.js from starting if NODE_OPTIONS
// reached it: every harness process of the tests starts from it.
Environment poisoned_node_environment();

// An app whose data folder and resources lie in temporary folders.
struct HarnessApp {
  HarnessApp();
  test::TempDir data;
  test::TempDir home;  // HOME and the XDG folders of the app's environment
  RuntimeFolder runtime;
  HarnessState* state = nullptr;
  agent::AgentRuntimeState* agent = nullptr;
  std::unique_ptr<test::TestApp> app;
};

// Workspace-mode local tools run only in a sandbox: where this machine
// cannot make one, the tests that need it skip, saying why.
#define VELMORA_SKIP_WITHOUT_SANDBOXES()                                                          \
  if (const auto& no_sandbox = ::velmora::platform::sandbox_unavailable_reason(::velmora::test::process_tree())) {            \
    GTEST_SKIP() << "workspace mode needs child sandboxes, unavailable here: " << *no_sandbox; \
  }

// Whether a process still runs.
bool process_exists(pid_t pid);

// Whether a process that was just killed is gone within a bound: a kill
// takes effect once the process is next scheduled, which on a busy machine
// is not at once. A process that keeps running fails after the bound.
bool process_ends(pid_t pid);

// The running processes whose command line names `script` (a full path, so
// only one test's runtime folder matches).
std::vector<pid_t> processes_running(const std::filesystem::path& script);

}  // namespace velmora::harness::testing
