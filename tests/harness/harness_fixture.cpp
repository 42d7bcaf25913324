/*
 * Sets up the temporary runtime folder and the app that harness tests run on, and looks up
 * processes for them. The folder is filled once, on construction; scripting answers or counting
 * starts afterwards rewrites files inside it, so a test makes those calls before it starts the
 * process concerned. The process checks read the live process table and treat a zombie as ended.
 */
#include "harness_fixture.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "agent/agent_runtime_state.hpp"
#include "core/json/write.hpp"
#include "harness/harness_commands.hpp"
#include "platform/system_services.hpp"
#include "shell/app_builder.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"

namespace velmora::harness::testing {

RuntimeFolder::RuntimeFolder() {
  const std::filesystem::path built(VELMORA_HARNESS_RUNTIME);
  if (!std::filesystem::is_regular_file(built / "node")) {
    throw std::runtime_error("the bundled Node.js is missing from " + built.string() + ": run scripts/setup.sh");
  }
  std::filesystem::create_directories(runtime());
  for (const auto& entry : std::filesystem::directory_iterator(built)) {
    if (entry.path().filename() == "node") {
      // Linked rather than copied; count_starts() later reads this link to find the real binary.
      std::filesystem::create_symlink(entry.path(), runtime() / "node");
    } else {
      // Real copies, so a test can overwrite a script here without changing the build's own.
      std::filesystem::copy(entry.path(), runtime() / entry.path().filename());
    }
  }
}

void RuntimeFolder::script_answers(const core::Json& answers) {
  std::ofstream(runtime() / "standin-answers.json") << core::write_json(answers);
}

// Works once per folder: the wrapper it leaves is a regular file, on which read_symlink() would
// throw.
void RuntimeFolder::count_starts(const std::filesystem::path& log) {
  starts_log_ = log;
  const auto node = runtime() / "node";
  const auto real = std::filesystem::read_symlink(node);
  // The link has to go first: opening it for writing would follow it and truncate the build's
  // Node.js.
  std::filesystem::remove(node);
  std::ofstream(node) << "#!/bin/sh\necho started >> '" << log.string() << "'\nexec '"
                      << real.string() << "' \"$@\"\n";
  std::filesystem::permissions(node, std::filesystem::perms::owner_all);
}

int RuntimeFolder::starts() const {
  std::ifstream log(starts_log_);
  int count = 0;
  for (std::string line; std::getline(log, line);) ++count;
  return count;
}

Environment poisoned_node_environment() { return {{"NODE_OPTIONS", "--require=/nonexistent.js"}}; }

HarnessApp::HarnessApp() {
  auto options = test::small_options();
  options.app_data_dir = data.path();
  options.resource_dir = runtime.resources();
  app = std::make_unique<test::TestApp>(test::registry_of({&bind_harness_commands}), options,
                                        [this](shell::AppBuilder& builder) {
                                          auto agent_state = std::make_unique<agent::AgentRuntimeState>();
                                          // The app takes ownership, so this pointer, like `state`
                                          // below, is valid only while `app` lives.
                                          agent = agent_state.get();
                                          builder.manage(std::move(agent_state));
                                          auto owned = std::make_unique<HarnessState>(::velmora::test::process_tree());
                                          owned->environment = poisoned_node_environment;
                                          state = owned.get();
                                          builder.manage(std::move(owned));
                                        });
  // Any other name reads as unset, which keeps the machine's own variables out of this lookup.
  app->handle().services().set_environment([home = home.path()](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    if (name == "XDG_STATE_HOME") return (home / ".local/state").string();
    return std::nullopt;
  });
}

bool process_exists(pid_t pid) {
  // A zombie waiting for its reaper counts as gone: it runs nothing any more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain ")", so the last one counts: in
  // "42 (a) b) Z 1" it is at index 8, and the state letter "Z" at 10.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool process_ends(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<pid_t> processes_running(const std::filesystem::path& script) {
  std::vector<pid_t> found;
  for (const test::ProcessEntry& process : test::process_table()) {
    // The second check drops zombies and processes that ended after the table was read.
    if (process.command_line.find(script.string()) != std::string::npos && process_exists(process.pid)) {
      found.push_back(process.pid);
    }
  }
  return found;
}

}  // namespace velmora::harness::testing
