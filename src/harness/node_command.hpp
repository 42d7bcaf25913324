#pragma once
// Starting harness scripts: the runtime's own Node.js, the runtime folder as
// working folder, the given environment without NODE_OPTIONS and NODE_PATH,
// standard error discarded.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kStartFailedPrefix = "启动 Zandel 失败：";
inline constexpr std::string_view kRuntimeMissingText = "Zandel 运行组件不可用";

// The unstarted command: program and working folder set, no arguments yet.
platform::DuplexChildSpec build_node_command(const std::filesystem::path& runtime_dir, const Environment& environment);

// Sets (or replaces) one variable of a command's environment.
void set_environment_variable(platform::DuplexChildSpec& spec, std::string_view name, std::string value);

// Starts the command; "启动 Zandel 失败：" and the system's text on failure.
// Started on `tree`, as every harness process.
core::Result<std::unique_ptr<platform::DuplexChild>> start_harness_process(platform::ProcessTree& tree,
                                                                           const platform::DuplexChildSpec& spec);

// Node.js on one script of the runtime folder (its full path the only
// argument), which may change files only beneath `writable`.
core::Result<std::unique_ptr<platform::DuplexChild>> spawn_harness_script(
    platform::ProcessTree& tree, const std::filesystem::path& runtime_dir, std::string_view script,
    const Environment& environment,
    std::vector<std::filesystem::path> writable = {});

}  // namespace velmora::harness
