#pragma once
// Local tool calls: the permission gate that ties each tool operation to the
// conversation's mode, and one call of the local-tools script in a process
// of its own.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "harness/app_access.hpp"
#include "harness/permissions.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness {

struct HarnessState;
class LocalOperationTracker;

inline constexpr std::string_view kLocalToolsScript = "local-tools.mjs";
inline constexpr std::string_view kToolNotAllowedText = "当前会话权限不允许此操作";
inline constexpr std::string_view kToolStoppedText = "本地工具已停止";
// Workspace mode without a way to confine writes: nothing runs unconfined.
inline constexpr std::string_view kNoConfinementText = "工作区模式无法限制写入范围，操作未执行：";

// Whether `tool` may run `operation` in `mode` (names compared exactly).
bool local_tool_allowed(std::string_view tool, std::string_view operation, HarnessPermission mode);

// The limit of each answer of a call: local_project mkdir/run/ssh take their
// "timeoutMs" (at most 600 s) plus 30 s, else 150 s; everything else 105 s.
std::chrono::milliseconds local_tool_time_limit(const LocalToolStart& start, std::chrono::milliseconds other_limit);

struct LocalToolRun {
  std::filesystem::path runtime_dir;
  LocalToolStart start;
  const LocalOperationTracker* stop;
  std::optional<std::filesystem::path> temp_dir;
  std::string conversation_key;
  const AppAccessSink* app_access = nullptr;  // the front end's confirmation channel, if any
  core::Random& random;                       // the app's, for the access challenges
};

// Starts local-tools.mjs, writes the start message and judges its answer:
// the "result" (a desktop screenshot prepared for the model), the "error"
// text, or "本地工具未返回结果". A desktop-control call whose script asks for
// access to an application gets the user's decision first (or the one
// remembered) and is answered after it.
core::Result<core::Json> run_local_tool(HarnessState& state, const LocalToolRun& run);

}  // namespace velmora::harness
