/*
 * Decides which tools a turn may declare, which of them belong to delegation, and whether a
 * reply's calls may run. validate_tool_definitions yields the set of declared names, the form in
 * which the delegation switches and the call check take them. Tool names use the request-id
 * character test, while free text is walked scalar by scalar so that blank and control characters
 * beyond ASCII are recognised. A batch of calls is judged as a whole: the first bad call refuses
 * it.
 */
#include "harness_turns/tool_checks.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/control_characters.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "harness_turns/request_ids.hpp"

namespace velmora::harness_turns {
namespace {

constexpr std::array<std::string_view, 12> kCoreTools = {
    "web_search",         "finish_task",         "search_tools",
    "local_project",      "rhino_get_context",   "rhino_review_viewport",
    "rhino_native_run_python",        "rhino_native_headless_build",   "rhino_native_headless_inspect",
    "rhino_native_davore_subd_build", "rhino_native_get_viewport_image", "rhino_assess_reference_view"};
constexpr std::array<std::string_view, 5> kDelegationTools = {"subagent", "fork_subagent", "send_message",
                                                              "interrupt_agent", "list_agents"};
constexpr std::array<std::string_view, 4> kTeamTools = {"team_task_create", "team_task_get", "team_task_list",
                                                        "team_task_update"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

bool is_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

// The next scalar value of UTF-8 text; U+FFFD for a byte that starts no
// valid sequence.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  char32_t c = 0;
  // The decoder returns the bytes it consumed, which moves at on to the next scalar.
  at += core::decode_scalar_lossy(text, at, c);
  return c;
}

// Adds zero-width characters and the byte order mark, which show nothing but are not Unicode white
// space.
bool is_blank_scalar(char32_t c) {
  return core::is_unicode_whitespace(c) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

core::Result<void> refuse(std::string text) { return core::fail(std::move(text)); }

}  // namespace

bool is_blank_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_blank_scalar(next_scalar(text, at))) return false;
  }
  return true;
}

// Narrower than is_blank_text: a lone U+200B is blank there but not white space here. Empty text
// passes both.
bool is_white_space_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!core::is_unicode_whitespace(next_scalar(text, at))) return false;
  }
  return true;
}

bool is_core_tool(std::string_view name) { return listed(kCoreTools, name); }

// Yields nothing where function is no object or name no string; callers here either skip such a
// tool or refuse it.
std::optional<std::string> declared_tool_name(const core::Json& tool) {
  const auto* function = core::json_find(tool, "function");
  if (!function || !function->is_object()) return std::nullopt;
  const auto* name = core::json_find_string(*function, "name");
  if (!name) return std::nullopt;
  return *name;
}

bool search_tools_exempt(const agent::AgentOpenAiChatRequest& request) {
  if (request.usageContext != "chat") return false;
  return std::ranges::any_of(request.tools,
                             [](const core::Json& tool) { return declared_tool_name(tool) == "search_tools"; });
}

core::Result<std::set<std::string>> validate_tool_definitions(const std::vector<core::Json>& tools,
                                                              const std::optional<std::string>& usage_context) {
  std::set<std::string> names;
  const std::string duplicate = "无效或重复的 Zandel 工具定义";
  for (const auto& tool : tools) {
    const auto name = declared_tool_name(tool);
    if (!name) return core::fail(std::string("无效的 Zandel 工具定义"));
    const auto* type = core::json_find_string(tool, "type");
    if (!type || *type != "function") return core::fail(duplicate);
    const std::string& text = *name;
    // A missing usage context differs from "chat" as well, so finish_task is refused then too.
    if (text == "finish_task" && usage_context != "chat") return core::fail(duplicate);
    if (!is_tool_name(text) || !names.insert(text).second) return core::fail(duplicate);
  }
  return names;
}

DelegationSwitches delegation_switches(const std::set<std::string>& names,
                                       const std::optional<std::string>& usage_context) {
  DelegationSwitches switches;
  if (usage_context != "chat") return switches;
  for (const auto& name : names) switches.delegation = switches.delegation || listed(kDelegationTools, name);
  // Team tools count only beside a delegation tool: team_task_get alone leaves both switches off,
  // and adding subagent turns both on.
  if (!switches.delegation) return switches;
  for (const auto& name : names) switches.team = switches.team || listed(kTeamTools, name);
  return switches;
}

bool is_delegation_tool(const DelegationSwitches& switches, std::string_view name) {
  return (switches.delegation && listed(kDelegationTools, name)) ||
         (switches.delegation && switches.team && listed(kTeamTools, name));
}

std::string ungranted_call_text(std::string_view name) {
  if (listed(kTeamTools, name)) {
    return "团队任务工具 " + std::string(name) + " 只在本轮同时提供了委派工具（subagent 等）时才能执行；本次调用没有执行";
  }
  return "工具 " + std::string(name) + " 不能在本地执行；本次调用没有执行";
}

std::optional<std::string> finish_summary(std::string_view arguments) {
  auto parsed = core::parse_json(arguments);
  if (!parsed) return std::nullopt;
  std::optional<std::string> summary;
  // Accepts {"summary": "Done"} and ["Done"]. check_tool_calls refuses arguments that are not an
  // object before it calls this, so the array form matters only to other callers.
  if (parsed->is_object() && parsed->size() == 1 && parsed->contains("summary") && (*parsed)["summary"].is_string()) {
    summary = (*parsed)["summary"].get<std::string>();
  } else if (parsed->is_array() && parsed->size() == 1 && (*parsed)[0].is_string()) {
    summary = (*parsed)[0].get<std::string>();
  }
  if (!summary || summary->size() > kMaxSummaryBytes || is_blank_text(*summary)) return std::nullopt;
  return summary;
}

// The seen set belongs to the caller and gains ids as the calls are checked, so a set kept across
// replies refuses an id reused in a later one. Ids added before a refusal stay in it.
core::Result<void> check_tool_calls(const std::vector<agent::AgentToolCall>& calls,
                                    const std::set<std::string>& declared, std::set<std::string>& seen) {
  for (const auto& call : calls) {
    const std::string_view id = call.id;
    bool id_ok = !id.empty() && id.size() <= 256;
    char32_t first = 0, last = 0;
    bool have_first = false;
    for (std::size_t at = 0; id_ok && at < id.size();) {
      const char32_t c = next_scalar(id, at);
      // The exchange returns false just once, so first keeps the opening scalar while last moves
      // along. An id with a space at either end is refused; one with a space inside is not.
      if (!std::exchange(have_first, true)) first = c;
      last = c;
      id_ok = !core::is_control_character(c);
    }
    id_ok = id_ok && !core::is_unicode_whitespace(first) && !core::is_unicode_whitespace(last);
    if (!id_ok) return refuse("模型返回的工具调用标识格式无效，本批工具没有执行。");
    if (!declared.contains(call.name)) {
      // The name is repeated in the refusal only when it is a well-formed tool name, which keeps
      // arbitrary model text out of the message.
      if (is_tool_name(call.name)) return refuse("模型请求了本轮未提供的工具（" + call.name + "），本批工具没有执行。");
      return refuse("模型请求了本轮未提供的工具，本批工具没有执行。");
    }
    if (!seen.insert(call.id).second) return refuse("模型重复使用工具调用标识，本批工具没有执行。");
    if (call.arguments.size() > kMaxToolArgumentBytes) return refuse("工具参数超过单次传输上限，本批工具没有执行。");
    auto parsed = core::parse_json(call.arguments);
    if (!parsed || !parsed->is_object()) {
      return refuse("模型提交的工具参数不是完整的 JSON 对象，本批工具没有执行。");
    }
    // Comparing with the last id serves as a position test, since a later call repeating this id
    // is refused as a duplicate. A web_search followed by finish_task can pass; the reverse order
    // cannot.
    if (call.name == "finish_task" && (call.id != calls.back().id || !finish_summary(call.arguments))) {
      return refuse("finish_task 必须是本轮唯一且位于末尾的结束调用，并提供有效简报");
    }
  }
  return {};
}

}  // namespace velmora::harness_turns
