/*
 * Builds the command for a Node.js script and starts it on the process tree. Callers either take
 * the bare command and adjust its arguments, environment and limits before starting it, or let the
 * last function do both in one step.
 */
#include "harness/node_command.hpp"

#include "platform/program_names.hpp"

namespace velmora::harness {

platform::DuplexChildSpec build_node_command(const std::filesystem::path& runtime_dir, const Environment& environment) {
  platform::DuplexChildSpec spec;
  spec.program = runtime_dir / platform::kNodeExecutable;
  spec.working_directory = runtime_dir;
  for (const auto& [name, value] : environment) {
    // Node.js takes extra flags from the first and extra module folders from the second, so
    // inherited values would change how the scripts run.
    if (name == "NODE_OPTIONS" || name == "NODE_PATH") continue;
    spec.environment.emplace_back(name, value);
  }
  return spec;
}

// Overwrites the entry in place when the name exists, so that setting a variable adds no
// duplicate; names are compared with case.
void set_environment_variable(platform::DuplexChildSpec& spec, std::string_view name, std::string value) {
  for (auto& [key, existing] : spec.environment) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  spec.environment.emplace_back(std::string(name), std::move(value));
}

core::Result<std::unique_ptr<platform::DuplexChild>> start_harness_process(platform::ProcessTree& tree,
                                                                           const platform::DuplexChildSpec& spec) {
  auto child = platform::DuplexChild::start(tree, spec);
  if (!child) return core::fail(std::string(kStartFailedPrefix) + child.error());
  return child;
}

core::Result<std::unique_ptr<platform::DuplexChild>> spawn_harness_script(
    platform::ProcessTree& tree, const std::filesystem::path& runtime_dir, std::string_view script,
    const Environment& environment,
    std::vector<std::filesystem::path> writable) {
  auto spec = build_node_command(runtime_dir, environment);
  spec.arguments.push_back((runtime_dir / script).string());
  spec.writable = std::move(writable);
  return start_harness_process(tree, spec);
}

}  // namespace velmora::harness
