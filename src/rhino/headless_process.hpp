#pragma once
// The standalone kernel: the headless program shipped per Rhino major in the
// resources (rhino-headless/<major>/Velmora.Rhino.Headless.exe), run once
// per request with two arguments (the Rhino installation folder and a
// working folder). It reads one JSON-RPC request line and answers with one
// line "TAVRI_MCP <response>"; the run is bounded in time and output.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/file_registry.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::rhino {

inline constexpr std::string_view kHeadlessTimeoutText =
    "Rhino 后台工具未在规定时间内完成。请检查 Rhino 授权，已保存的建模步骤可继续使用。";
inline constexpr std::chrono::seconds kToolCallLimit{75};

// The Rhino 9 build whose standalone process cannot obtain a geometry
// licence (its "Version" is 9.0.26300.9401).
bool rhino9_build_needs_plugin(const platform::FileRegistry& registry, int major);

// The headless program of `major` under `resource_dir`, or the text that
// the installation lacks it.
core::Result<std::filesystem::path> locate_headless_program(const std::filesystem::path& resource_dir, int major);

// The `result` of the program's reply, or a failure text. Blocking; the
// program runs in its own process group and is killed at the deadline.
core::Result<core::Json> start_rhino_headless_process(platform::ProcessTree& tree, const std::filesystem::path& program,
                                                      const std::filesystem::path& install_folder,
                                                      const std::filesystem::path& working_folder,
                                                      std::string request_line, std::chrono::milliseconds limit);

// The reply of an output: the first "TAVRI_MCP " line read as a response.
core::Result<core::Json> interpret_headless_output(std::string_view output);

}  // namespace velmora::rhino
