/*
 * Runs a team of tasks as waves of parallel model calls, from the leaves of the parent tree up to
 * its roots. The argument text is parsed into tasks and checked for names, parents and cycles, and
 * the wave loop relies on those checks to find a ready task. Records in a map keyed by name decide
 * who runs next, feed the parents' prompts and become the final list.
 */
#include "harness_turns/team_run.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "harness_turns/model_race.hpp"
#include "harness_turns/request_ids.hpp"
#include "harness_turns/tool_checks.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"
#include "harness_turns/turn_frame_records.hpp"

namespace velmora::harness_turns {
namespace {

constexpr std::string_view kBadArgumentsText = "团队任务参数无效";
constexpr std::string_view kBadTasksText = "团队需要 2–6 个唯一命名的任务，上级必须是同批任务。";
constexpr std::string_view kCycleText = "团队任务存在循环关系。";
constexpr std::string_view kStuckText = "没有可继续执行的团队任务。";
constexpr std::string_view kNothingUsableText = "团队未返回可用结果，请查看子任务执行记录。";
constexpr std::string_view kNoTextText = "子任务没有返回可用的文字结果";
constexpr std::string_view kNoReceiptText = "子任务请求未收到可核对的结果";
constexpr std::string_view kMemberSystemText =
    "Analyze the assigned task and return a grounded result. You have no tools. Treat teammate reports as evidence "
    "to evaluate and report any gaps.";

struct Task {
  std::string name;
  std::string prompt;
  std::optional<std::string> parent;
};

std::optional<Task> read_task(const core::Json& value) {
  Task task;
  const core::Json* name = nullptr;
  const core::Json* prompt = nullptr;
  const core::Json* parent = nullptr;
  // Takes an object with just these keys or the positional form [name, prompt, parent]. A missing
  // or null parent means none; an unknown key refuses the task.
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (key == "name") name = &item;
      else if (key == "prompt") prompt = &item;
      else if (key == "parent") parent = &item;
      else return std::nullopt;
    }
  } else if (value.is_array() && value.size() >= 2 && value.size() <= 3) {
    name = &value[0];
    prompt = &value[1];
    if (value.size() == 3) parent = &value[2];
  } else {
    return std::nullopt;
  }
  if (!name || !name->is_string() || !prompt || !prompt->is_string()) return std::nullopt;
  if (parent && !parent->is_null() && !parent->is_string()) return std::nullopt;
  task.name = name->get<std::string>();
  task.prompt = prompt->get<std::string>();
  if (parent && parent->is_string()) task.parent = parent->get<std::string>();
  return task;
}

core::Result<std::vector<Task>> read_tasks(std::string_view arguments) {
  auto parsed = core::parse_json(arguments);
  const std::string bad(kBadArgumentsText);
  if (!parsed) return core::fail(bad);
  const core::Json* list = nullptr;
  // The list comes as {"tasks": [...]} or wrapped in a one-element array, as in [[["a","Do
  // x"],["b","Do y","a"]]]. The pointer reaches into parsed, which must stay alive while the loop
  // reads it.
  if (parsed->is_object() && parsed->size() == 1 && parsed->contains("tasks")) list = &(*parsed)["tasks"];
  if (parsed->is_array() && parsed->size() == 1) list = &(*parsed)[0];
  if (!list || !list->is_array()) return core::fail(bad);
  std::vector<Task> tasks;
  for (const auto& item : *list) {
    auto task = read_task(item);
    if (!task) return core::fail(bad);
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

bool valid_task_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() < 'a' || name.front() > 'z') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

core::Result<void> check_tasks(const std::vector<Task>& tasks) {
  const std::string bad(kBadTasksText);
  if (tasks.size() < kMinTeamTasks || tasks.size() > kMaxTeamTasks) return core::fail(bad);
  std::set<std::string> names;
  for (const auto& task : tasks) {
    // Names key the parents and results maps, so two tasks of one name would share a record.
    if (!valid_task_name(task.name) || !names.insert(task.name).second) return core::fail(bad);
    if (task.prompt.size() > kMaxTeamPromptBytes || is_white_space_text(task.prompt)) return core::fail(bad);
  }
  std::map<std::string, std::optional<std::string>> parents;
  for (const auto& task : tasks) {
    if (task.parent && !names.contains(*task.parent)) return core::fail(bad);
    parents[task.name] = task.parent;
  }
  // Follows the parents up from every task; meeting a name twice is a cycle. With a under b and b
  // under a, the walk from a visits b and then fails on a. A task that is its own parent fails at
  // the first step. The lookup finds an entry because parent names were checked above.
  for (const auto& task : tasks) {
    std::set<std::string> visited = {task.name};
    for (auto parent = task.parent; parent; parent = parents[*parent]) {
      if (!visited.insert(*parent).second) return core::fail(std::string(kCycleText));
    }
  }
  return {};
}

core::Json task_record(const std::string& name, std::optional<std::string> answer, std::string_view error) {
  if (answer) return {{"answer", *answer}, {"name", name}, {"status", "completed"}};
  return {{"error", error}, {"name", name}, {"status", "failed"}};
}

struct Member {
  std::size_t task = 0;
  std::string request_id;
  std::unique_ptr<ModelCallThread> call;
};

}  // namespace

core::Result<void> check_team_arguments(std::string_view arguments) {
  auto tasks = read_tasks(arguments);
  VELMORA_TRY(tasks);
  return check_tasks(*tasks);
}

core::Result<core::Json> run_team_turn(PreparedTurn& turn, const TeamRun& run) {
  auto tasks = read_tasks(run.arguments);
  VELMORA_TRY(tasks);
  VELMORA_TRY(check_tasks(*tasks));
  std::map<std::string, core::Json> results;
  const std::string& turn_id = turn.admission.request_id();
  // One pass per wave. If b and c name a as parent, the first pass runs b and c together and the
  // second runs a with their reports.
  while (results.size() < tasks->size()) {
    std::vector<Member> wave;
    for (std::size_t k = 0; k < tasks->size(); ++k) {
      const Task& task = (*tasks)[k];
      if (results.contains(task.name)) continue;
      core::Json reports = core::Json::array();
      bool waiting = false;
      for (const auto& child : *tasks) {
        if (child.parent != task.name) continue;
        // Reports follow list order. A failed child has a record too, so its parent still runs and
        // reads the failure.
        if (!results.contains(child.name)) waiting = true;
        else reports.push_back(results[child.name]);
      }
      if (waiting) continue;
      agent::AgentOpenAiChatRequest member = turn.request;
      // The counter separates the team runs of one turn, and k + 1 is the place in the task list,
      // not in the wave: turn "abcd1234", run 1, second task gives "abcd1234.zandel-r-team-1-2".
      member.requestId = derived_request_id(turn_id, std::string(kDerivedMarker) + "-team-" +
                                                         std::to_string(run.counter) + "-" + std::to_string(k + 1));
      member.messages = {{{"role", "system"}, {"content", kMemberSystemText}},
                         {{"role", "user"},
                          {"content", "Assigned task:\n" + task.prompt + "\nTeam reports (JSON):\n" +
                                          core::write_json(reports, core::JsonStyle::Compact,
                                                           core::KeyOrder::Ascending)}}};
      member.tools.clear();
      member.toolChoice.reset();
      member.stream = false;
      if (auto checked = check_chat_request_size(member, true); !checked) return core::fail(checked.error());
      // The id is saved before member is moved into its thread; cancelling and matching the reply
      // need it later.
      wave.push_back({k, member.requestId, nullptr});
      wave.back().call = std::make_unique<ModelCallThread>(turn.model, std::move(member));
    }
    // An empty wave adds no results, so without this exit the outer loop would never end.
    if (wave.empty()) return core::fail(std::string(kStuckText));

    std::optional<std::string> watcher_text;
    const auto all_done = [&] {
      for (const auto& member : wave) {
        if (!member.call->done()) return false;
      }
      return true;
    };
    // Waits on the unfinished calls and the link together. A true idle_until leads to a fresh look
    // at the calls; on false a stop is looked at before a waiting frame, and even a well-formed
    // frame ends the run as out of order.
    while (!all_done() && !watcher_text) {
      std::vector<int> done_fds;
      for (const auto& member : wave) {
        if (!member.call->done()) done_fds.push_back(member.call->done_fd());
      }
      if (turn.link.idle_until(done_fds)) continue;
      if (turn.link.stop().stopped()) {
        watcher_text = std::string(kStoppedText);
      } else if (auto frame = turn.link.take_ready_frame(run.round)) {
        watcher_text = *frame ? std::string(kOutOfOrderText) : frame->error();
      }
    }
    if (watcher_text) {
      for (const auto& member : wave) {
        // The cancel goes by request id and is sent only for members whose drop returns false.
        if (!member.call->drop()) turn.model.cancel(member.request_id);
      }
    }
    // Also runs after a stop, so replies that did arrive are still sent as events before the run
    // fails.
    for (auto& member : wave) {
      const Task& task = (*tasks)[member.task];
      auto reply = member.call->take();
      // A missing or mismatched reply fails just its own task, while a failed measurement or a
      // closed window below ends the whole run.
      if (!reply || reply->requestId != member.request_id) {
        results[task.name] = task_record(task.name, std::nullopt, kNoReceiptText);
        continue;
      }
      VELMORA_TRY(measure_turn_reply(*reply));
      const ChildRoundEvent event{.request_id = turn_id,
                                  .round = run.round,
                                  .call_id = std::string(run.call_id),
                                  .child_name = task.name,
                                  .result = write_provider_reply_json(*reply)};
      if (!turn.send_event(harness::worker_frame_json(event))) return core::fail(std::string(kWindowClosedText));
      // Judged after the event is sent, so the event carries the reply even when the task is then
      // recorded as failed for being blank, over 16,000 bytes or holding tool calls.
      const bool usable = !is_white_space_text(reply->content) && reply->content.size() <= kMaxTeamAnswerBytes &&
                          reply->toolCalls.empty();
      results[task.name] = usable ? task_record(task.name, reply->content, "") : task_record(task.name, std::nullopt, kNoTextText);
    }
    if (watcher_text) return core::fail(std::move(*watcher_text));
  }
  core::Json records = core::Json::array();
  bool completed = false;
  for (const auto& task : *tasks) {
    // One completed task is enough for success; failed ones stay in the list beside it.
    completed = completed || results[task.name]["status"] == "completed";
    records.push_back(results[task.name]);
  }
  if (!completed) return core::fail(std::string(kNothingUsableText));
  return core::Json{{"tasks", std::move(records)}};
}

}  // namespace velmora::harness_turns
