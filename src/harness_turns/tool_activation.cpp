/*
 * Picks the tools a request offers and shortens a long message list. Tool choice reads search
 * results among the added messages, matches them by name to declared tools and rebuilds the active
 * list from the deferred one. Folding finds complete call groups, merges their results into one
 * list of records and replaces the messages. Search results of an unexpected shape are skipped,
 * and missing fields of a folded call become null.
 */
#include "harness_turns/tool_activation.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "harness_turns/tool_checks.hpp"

namespace velmora::harness_turns {
namespace {

bool has_role(const core::Json& message, std::string_view role) {
  const auto* value = core::json_find(message, "role");
  return value && value->is_string() && value->get_ref<const std::string&>() == role;
}

// The names a search_tools result lists, in order.
std::vector<std::string> listed_tool_names(const core::Json& message) {
  std::vector<std::string> names;
  const auto* content = core::json_find(message, "content");
  if (!content || !content->is_string()) return names;
  auto parsed = core::parse_json(content->get_ref<const std::string&>());
  const auto* tools = parsed ? core::json_find(*parsed, "tools") : nullptr;
  if (!tools || !tools->is_array()) return names;
  for (const auto& tool : *tools) {
    const auto* name = core::json_find(tool, "name");
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// The number of calls of a complete tool-call group starting at `at`, or 0.
std::size_t group_at(const std::vector<core::Json>& messages, std::size_t at) {
  const auto& assistant = messages[at];
  const auto* calls = core::json_find(assistant, "tool_calls");
  if (!has_role(assistant, "assistant") || !calls || !calls->is_array() || calls->empty()) return 0;
  const std::size_t k = calls->size();
  // The callers keep at inside the list, so the subtraction cannot wrap. Two calls at index 5 of 7
  // messages have just one message after them, which is no complete group.
  if (messages.size() - at - 1 < k) return 0;
  for (std::size_t i = 0; i < k; ++i) {
    const auto& tool = messages[at + 1 + i];
    const auto* id = core::json_find((*calls)[i], "id");
    const auto* answered = core::json_find(tool, "tool_call_id");
    // Answers must follow in call order; a swapped or missing one leaves the whole group unfolded.
    if (!has_role(tool, "tool") || !id || !answered || *id != *answered) return 0;
  }
  return k;
}

core::Json value_or_null(const core::Json* value) { return value ? *value : core::Json(); }

}  // namespace

std::vector<core::Json> core_tools_of(const std::vector<core::Json>& tools) {
  std::vector<core::Json> core;
  for (const auto& tool : tools) {
    const auto name = declared_tool_name(tool);
    if (name && is_core_tool(*name)) core.push_back(tool);
  }
  return core;
}

void select_active_tools(const std::vector<core::Json>& deferred, const std::vector<agent::AgentToolCall>& calls,
                         const std::vector<core::Json>& added, std::vector<core::Json>& active) {
  std::set<std::string> deferred_names;
  for (const auto& tool : deferred) {
    if (const auto name = declared_tool_name(tool)) deferred_names.insert(*name);
  }
  std::vector<std::string> found;
  const auto add = [&](const std::string& name) {
    // Drops names that are undeclared, already found or core, so a search result can neither add
    // an undeclared tool nor take two places.
    if (!is_core_tool(name) && deferred_names.contains(name) && std::ranges::find(found, name) == found.end()) {
      found.push_back(name);
    }
  };
  for (const auto& call : calls) {
    if (call.name != "search_tools") continue;
    const auto result = std::ranges::find_if(added, [&](const core::Json& message) {
      const auto* id = core::json_find(message, "tool_call_id");
      return has_role(message, "tool") && id && id->is_string() && id->get_ref<const std::string&>() == call.id;
    });
    if (result == added.end()) continue;
    for (const auto& name : listed_tool_names(*result)) add(name);
  }
  if (found.empty()) return;
  // Runs after the new names, so that earlier finds are the first to go when room is short.
  for (const auto& tool : active) {
    if (const auto name = declared_tool_name(tool)) add(*name);
  }
  std::vector<core::Json> next = core_tools_of(deferred);
  // With 10 core tools there is room for 90 found ones: of 15 new and 85 earlier names, the 15 and
  // the first 75 earlier ones stay. The test before subtracting prevents an unsigned wrap.
  const std::size_t room = next.size() > kMaxActiveTools ? 0 : kMaxActiveTools - next.size();
  for (std::size_t i = 0; i < found.size() && i < room; ++i) {
    // This finds a match because add accepted only names taken from deferred.
    const auto tool = std::ranges::find_if(deferred, [&](const core::Json& t) { return declared_tool_name(t) == found[i]; });
    next.push_back(*tool);
  }
  active = std::move(next);
}

void fold_earlier_tool_results(std::vector<core::Json>& messages, std::size_t start) {
  if (messages.size() <= kFoldAboveMessages) return;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // (position, calls)
  std::size_t covered = 0;
  for (std::size_t at = start; at < messages.size();) {
    const std::size_t k = group_at(messages, at);
    if (k == 0) {
      ++at;
      continue;
    }
    groups.emplace_back(at, k);
    covered += k + 1;
    at += k + 1;
    // The 2 is the pair that replaces the groups. With 205 messages and one-call groups, three
    // groups leave 205 - 6 + 2 = 201 and a fourth gives 199, so the search stops there.
    if (messages.size() - covered + 2 <= kFoldAboveMessages) break;
  }
  // Either no group was found or a single one-call group, whose replacement would be just as long.
  if (covered <= 2) return;

  core::Json records = core::Json::array();
  for (const auto& [at, k] : groups) {
    const auto& calls = messages[at]["tool_calls"];
    for (std::size_t i = 0; i < k; ++i) {
      const auto* function = core::json_find(calls[i], "function");
      const auto* content = core::json_find(messages[at + 1 + i], "content");
      core::Json output = value_or_null(content);
      // Text that parses as JSON is stored as a value rather than a quoted string; other text
      // stays as it is.
      if (content && content->is_string()) {
        if (auto parsed = core::parse_json(content->get_ref<const std::string&>())) output = std::move(*parsed);
      }
      records.push_back({{"arguments", value_or_null(function ? core::json_find(*function, "arguments") : nullptr)},
                         {"id", value_or_null(core::json_find(calls[i], "id"))},
                         {"name", value_or_null(function ? core::json_find(*function, "name") : nullptr)},
                         {"output", std::move(output)}});
    }
  }
  const std::size_t first = groups.front().first;
  // The first group's assistant message keeps its other fields but only one call, which the folded
  // message answers. The pair is again a complete group, so a later fold can take it in.
  core::Json assistant = messages[first];
  const core::Json first_call = assistant["tool_calls"][0];
  assistant["tool_calls"] = core::Json::array({first_call});
  const core::Json folded = {
      {"role", "tool"},
      {"tool_call_id", value_or_null(core::json_find(first_call, "id"))},
      {"content", core::write_json(core::Json{{"earlierToolResults", std::move(records)}}, core::JsonStyle::Compact,
                                   core::KeyOrder::Ascending)}};
  std::vector<core::Json> kept;
  kept.reserve(messages.size() - covered + 2);
  std::size_t next_group = 0;
  for (std::size_t at = 0; at < messages.size();) {
    if (next_group < groups.size() && groups[next_group].first == at) {
      // The pair takes the place of the first group; later groups drop out and the messages
      // between them keep their order.
      if (next_group == 0) {
        kept.push_back(assistant);
        kept.push_back(folded);
      }
      at += groups[next_group].second + 1;
      ++next_group;
      continue;
    }
    kept.push_back(std::move(messages[at]));
    ++at;
  }
  messages = std::move(kept);
}

}  // namespace velmora::harness_turns
