#include "harness/local_tools.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <vector>

#include "harness/harness_state.hpp"
#include "harness/line_channel.hpp"
#include "harness/node_command.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/screenshot_for_model.hpp"
#include "platform/duplex_child.hpp"
#include "platform/landlock.hpp"
#include "platform/offline_note.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"

namespace velmora::harness {
namespace {

enum class ToolGate { every_mode, writable, full_only, full_main_chat };

struct GateRow {
  std::string_view tool;
  std::string_view operation;
  ToolGate gate;
};

constexpr std::array kToolGates = {
    GateRow{"desktop_control", "observe", ToolGate::every_mode},
    GateRow{"desktop_control", "list_apps", ToolGate::every_mode},
    GateRow{"desktop_control", "screenshot", ToolGate::every_mode},
    GateRow{"desktop_control", "list_windows", ToolGate::every_mode},
    GateRow{"desktop_control", "list_actions", ToolGate::every_mode},
    GateRow{"desktop_control", "get_capabilities", ToolGate::every_mode},
    GateRow{"desktop_control", "type", ToolGate::full_only},
    GateRow{"desktop_control", "focus", ToolGate::full_only},
    GateRow{"desktop_control", "click", ToolGate::full_only},
    GateRow{"desktop_control", "press_key", ToolGate::full_only},
    GateRow{"local_project", "list", ToolGate::every_mode},
    GateRow{"local_project", "read", ToolGate::every_mode},
    GateRow{"local_project", "mkdir", ToolGate::writable},
    GateRow{"local_project", "write", ToolGate::writable},
    GateRow{"local_project", "insert", ToolGate::writable},
    GateRow{"local_project", "replace", ToolGate::writable},
    GateRow{"local_project", "run", ToolGate::writable},
    GateRow{"local_project", "ssh", ToolGate::full_only},
    GateRow{"local_computer", "volumes", ToolGate::full_main_chat},
    GateRow{"local_computer", "list", ToolGate::full_main_chat},
    GateRow{"local_computer", "inspect", ToolGate::full_main_chat},
    GateRow{"local_computer", "read_text", ToolGate::full_main_chat},
    GateRow{"local_computer", "create_directory", ToolGate::full_main_chat},
    GateRow{"local_computer", "create_text", ToolGate::full_main_chat},
    GateRow{"local_computer", "copy_file", ToolGate::full_main_chat},
    GateRow{"local_computer", "run_command", ToolGate::full_main_chat},
};

bool text_is(const core::Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The grant that lets a fully trusted session list an application's windows
// without asking; nothing is remembered of it.
bool automatic_window_list(const LocalToolStart& start) {
  return start.tool == "desktop_control" && text_is(core::json_find(start.args, "operation"), "list_windows") &&
         start.sandbox_mode == "danger-full-access";
}

// What an automatically granted window list may tell: the application and
// its window ids, nothing else of the windows.
core::Result<core::Json> reduce_window_list(core::Json answer) {
  if (!answer.is_object() || !answer.contains("result")) return answer;
  const auto& result = answer["result"];
  const auto* windows = core::json_find(result, "windows");
  if (!windows || !windows->is_array()) return core::fail(std::string("窗口列表无效"));
  core::Json kept = core::Json::array();
  for (const auto& window : *windows) {
    const auto* id = core::json_find(window, "windowId");
    if (id && id->is_string()) kept.push_back(core::Json{{"windowId", *id}});
  }
  const auto* app_id = core::json_find(result, "appId");
  answer["result"] = core::Json{{"appId", app_id ? *app_id : core::Json()}, {"windows", std::move(kept)}};
  return answer;
}

core::Result<core::Json> judge_tool_answer(core::Json answer) {
  const std::string no_result = "本地工具未返回结果";
  if (!answer.is_object()) return core::fail(no_result);
  if (const auto* error = core::json_find(answer, "error"); error && error->is_string()) {
    return core::fail(error->get<std::string>());
  }
  if (!answer.contains("result")) return core::fail(no_result);
  core::Json result = std::move(answer["result"]);
  if (is_desktop_screenshot(result)) return prepare_screenshot_for_model(std::move(result));
  return result;
}

// What the model is told of the command's network beside its output: once,
// at the head of its error output, that it ran without the outside
// network; and at its end, why a connection to this machine it reports
// refused was refused.
void with_network_notes(core::Json& result, platform::ChildKind kind, const platform::KeptFromChildren& kept) {
  if (!result.is_object()) return;
  auto* errors = result.contains("stderr") && result["stderr"].is_string() ? &result["stderr"] : nullptr;
  if (!errors) return;
  const auto* output = core::json_find_string(result, "stdout");
  const std::string said = (output ? *output + "\n" : std::string()) + errors->get<std::string>();
  std::string text = errors->get<std::string>();
  if (const auto note = platform::take_offline_note(kind)) text = *note + "\n" + text;
  if (const auto note = platform::refused_service_note(said, kept)) {
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += *note + "\n";
  }
  *errors = std::move(text);
}

// Workspace mode: the script's file operations and the commands it runs may
// write only inside the workspace and its temporary folder.
bool needs_workspace_confinement(const LocalToolStart& start) {
  return start.tool == "local_project" && start.sandbox_mode == "workspace-write";
}

using Exchange = std::optional<core::Result<core::Json>>;  // nothing when stopped

// The start message, its answer and, when the script asks for access to an
// application, the decision and the answer after it.
Exchange run_exchange(HarnessState& state, const LocalToolRun& run, platform::DuplexChild& child, LineReader& reader) {
  const auto limit = local_tool_time_limit(run.start, state.limits.local_tool);
  if (auto wrote = write_json_line(child, worker_frame_json(run.start), limit, run.stop); !wrote || !*wrote) {
    if (!wrote) return std::nullopt;
    return core::fail(std::move(wrote->error()));
  }
  auto answer = read_json_line(reader, limit, run.stop);
  if (!answer || !*answer) return answer;
  const auto* access = core::json_find(**answer, "applicationAccess");
  if (!access || run.start.tool != "desktop_control") return answer;

  auto request = read_app_access_request(*access);
  VELMORA_TRY(request);
  const AppAccessAsk ask{run.conversation_key, *request, automatic_window_list(run.start),
                         run.app_access, state.limits.app_access_answer, run.stop, run.random};
  auto decision = decide_app_access(state.app_access, ask);
  if (!decision) return std::nullopt;
  if (!*decision) return core::fail(std::move(decision->error()));

  AppAccessAnswerFrame access_answer;
  if ((*decision)->allowed) access_answer.allowed_id = request->id;
  if (auto wrote = write_json_line(child, worker_frame_json(access_answer), limit, run.stop); !wrote || !*wrote) {
    if (!wrote) return std::nullopt;
    return core::fail(std::move(wrote->error()));
  }
  answer = read_json_line(reader, limit, run.stop);
  if (!answer || !*answer || !(*decision)->automatic) return answer;
  return reduce_window_list(std::move(**answer));
}

}  // namespace

bool local_tool_allowed(std::string_view tool, std::string_view operation, HarnessPermission mode) {
  const auto row = std::ranges::find_if(kToolGates, [&](const GateRow& r) { return r.tool == tool && r.operation == operation; });
  if (row == kToolGates.end()) return false;
  switch (row->gate) {
    case ToolGate::every_mode:
      return true;
    case ToolGate::writable:
      return mode != HarnessPermission::read_only;
    case ToolGate::full_only:
    case ToolGate::full_main_chat:
      return mode == HarnessPermission::full;
  }
  return false;
}

std::chrono::milliseconds local_tool_time_limit(const LocalToolStart& start, std::chrono::milliseconds other_limit) {
  const auto* operation = core::json_find(start.args, "operation");
  const bool long_run = start.tool == "local_project" &&
                        (text_is(operation, "mkdir") || text_is(operation, "run") || text_is(operation, "ssh"));
  if (!long_run) return other_limit;
  const auto* timeout = core::json_find(start.args, "timeoutMs");
  if (timeout && (timeout->is_number_unsigned() || (timeout->is_number_integer() && timeout->get<std::int64_t>() >= 0))) {
    const auto capped = std::min<std::uint64_t>(timeout->get<std::uint64_t>(), kLocalProjectRunMaxTimeout.count());
    return std::chrono::milliseconds(capped) + kLocalProjectRunGrace;
  }
  return kLocalProjectRunDefaultLimit;
}

core::Result<core::Json> run_local_tool(HarnessState& state, const LocalToolRun& run) {
  auto spec = build_node_command(run.runtime_dir, state.environment());
  spec.arguments.push_back((run.runtime_dir / kLocalToolsScript).string());
  if (run.temp_dir) {
    set_environment_variable(spec, "TEMP", run.temp_dir->string());
    set_environment_variable(spec, "TMP", run.temp_dir->string());
  }
  // The runner ends its commands' group itself when we go (SIGTERM gives it
  // the moment to); a plain kill would leave what its commands started.
  spec.parent_death_signal = SIGTERM;
  // It runs nothing before the start message, written once its network
  // is ready: Node starts while pasta does.
  spec.idle_until_input = true;
  // A conversation the user set to full access writes as the user (the
  // user's grant); any other writes only its workspace and temp folder.
  spec.writes_as_user = run.start.sandbox_mode == "danger-full-access";
  if (!spec.writes_as_user) {
    if (run.start.root) spec.writable.emplace_back(*run.start.root);
    if (run.temp_dir) spec.writable.push_back(*run.temp_dir);
  }
  if (needs_workspace_confinement(run.start)) {
    // Read-only everywhere but the workspace and its temp folder, with
    // Landlock beneath them as a second layer; never run unconfined.
    if (platform::landlock_abi() == 0) {
      return core::fail(std::string(kNoConfinementText) + "Landlock is not available in this kernel");
    }
    if (const auto& reason = platform::sandbox_unavailable_reason(state.tree)) {
      return core::fail(std::string(kNoConfinementText) + std::string(platform::kNoSandboxText) + *reason);
    }
    spec.kind = platform::ChildKind::workspace_command;
  }
  // Its project's own configuration may name local services (a git
  // remote, an npm mirror on this machine): they are forwarded to it.
  if (run.start.root) spec.projects.emplace_back(*run.start.root);
  auto child = start_harness_process(state.tree, spec);
  VELMORA_TRY(child);
  LineReader reader(**child);

  // A stop that is there before the start message wins at once: the script
  // hears only the cancel message.
  auto answer = run.stop->stopped() ? Exchange() : run_exchange(state, run, **child, reader);
  if (!answer) {
    if (write_json_line(**child, worker_frame_json(CancelFrame{}), state.limits.cancel)) {
      (void)read_json_line(reader, state.limits.cancel);
    }
    return core::fail(std::string(kToolStoppedText));
  }
  if (!*answer) return core::fail(std::move(answer->error()));
  auto judged = judge_tool_answer(std::move(**answer));
  if (judged) with_network_notes(*judged, spec.kind, state.tree.kept());
  return judged;
}

}  // namespace velmora::harness
