/*
 * Runs one turn from checked request to finished outcome. Checks that need no state come first,
 * then the registry admits the turn, the window is hooked, the review folder is made where one
 * applies, and the run folder is admitted on disk. Only then is the worker started and the turn
 * loop run over a link to it. The admission carries the stop signal, the inbox and the review
 * paths through these steps, and an early return at any of them ends the turn with its error.
 */
#include "harness_turns/turn_command.hpp"

#include "agent/request_size.hpp"
#include "agent/usage_context.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/node_command.hpp"
#include "harness_turns/admission_store.hpp"
#include "harness_turns/tool_checks.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"
#include "platform/duplex_child.hpp"
#include "platform/os_error.hpp"
#include "platform/program_names.hpp"

namespace velmora::harness_turns {
namespace {

// A usage must be named here and also be what classify_usage_context makes of it with the request
// id. The two toolless usages pass only with an empty tool list: "prompt_optimization" with one
// tool is refused, "chat" with one tool goes on to the second check.
bool usage_allowed(const agent::AgentOpenAiChatRequest& request) {
  if (!request.usageContext) return false;
  const std::string& usage = *request.usageContext;
  const bool toolless = usage == "canvas_text_agent" || usage == "prompt_optimization";
  if (!(usage == "chat" || usage == "system_internal" || (toolless && request.tools.empty()))) return false;
  return agent::classify_usage_context(request.usageContext, request.requestId) == usage;
}

// Cleared, then only the temporary folders, Git's folder where one lies in
// the usual place, and SystemRoot.
harness::Environment worker_environment(const TurnCall& call, const std::filesystem::path& run_folder) {
  harness::Environment environment;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) environment.emplace_back(name, run_folder.string());
  if (call.program_files) {
    const auto git = std::filesystem::path(*call.program_files) / "Git/cmd";
    std::error_code ec;
    // PATH is set only when git.exe is really there; otherwise the worker's environment has no
    // PATH entry from here.
    if (std::filesystem::is_regular_file(git / "git.exe", ec)) environment.emplace_back("PATH", git.string());
  }
  if (call.system_root) environment.emplace_back("SystemRoot", *call.system_root);
  return environment;
}

}  // namespace

std::optional<std::filesystem::path> locate_turn_worker(const std::filesystem::path& resource_dir) {
  // An empty folder would make the path below the relative "h", looked up in whatever the current
  // directory is.
  if (resource_dir.empty()) return std::nullopt;
  const auto folder = resource_dir / "h";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / platform::kNodeExecutable, ec)) return std::nullopt;
  if (!std::filesystem::is_regular_file(folder / kTurnWorkerScript, ec)) return std::nullopt;
  return folder;
}

core::Result<core::Json> run_turn_command(const TurnCall& call, const TurnServices& services) {
  VELMORA_TRY(conversations::validate_conversation_id(call.window_label, call.conversation_id));
  auto request = agent::read_agent_chat_request(call.request);
  VELMORA_TRY(request);
  // Without an expected account the check is skipped. With one, a failed lookup ends the turn just
  // as a different account does.
  if (call.expected_wallet_account) {
    auto account = services.wallet_account();
    VELMORA_TRY(account);
    if (*account != *call.expected_wallet_account) return fail_text(kWalletSwitchedText);
  }
  if (!usage_allowed(*request)) return fail_text(kUsageContextText);
  const bool cap_tools = !search_tools_exempt(*request);
  if (auto sized = check_chat_request_size(*request, cap_tools); !sized) return core::fail(sized.error());
  // The built body is dropped; the call is made for its error, so a request that cannot be built
  // fails before anything is admitted.
  VELMORA_TRY(agent::build_chat_request_body(*request));
  const auto worker_folder = locate_turn_worker(call.resource_dir);
  if (!worker_folder) return fail_text(kRuntimeMissingText);

  auto admission = services.turns.admit(call.conversation_id, request->requestId);
  VELMORA_TRY(admission);
  // Hooked after admission, so that a window destroyed from here on finds this turn in the
  // registry to cancel.
  if (!services.watch_window()) {
    services.turns.cancel_all();
    return fail_text(kStoppedText);
  }
  if (call.data_folder.empty()) return fail_text(kAdmissionUnconfirmedText);
  std::optional<std::filesystem::path> review_folder;
  // Review needs a chat request, the local_project tool and a bound project. If one is lacking,
  // review stays unset and the worker may write only to its run folder.
  if (request->usageContext == "chat") {
    auto names = validate_tool_definitions(request->tools, request->usageContext);
    VELMORA_TRY(names);
    if (names->contains("local_project")) {
      auto project = services.project();
      VELMORA_TRY(project);
      if (*project) {
        auto destination = turn_review_location(call.data_folder, call.conversation_id, request->requestId);
        VELMORA_TRY(destination);
        // Made before the worker starts: a child sees only the data folder's
        // entries that exist when it starts, and would write into nothing.
        std::error_code made;
        std::filesystem::create_directories(*destination, made);
        if (made) return core::fail(std::string(kStartFailedPrefix) + platform::os_error_text(made));
        admission->review = core::Json{{"cwd", (*project)->string()}, {"destination", destination->string()}};
        review_folder = *destination;
      }
    }
  }
  if (!call.data_folder.is_absolute()) return fail_text(kAdmissionUnconfirmedText);
  auto run_folder = admit_turn_root(call.data_folder, request->requestId);
  VELMORA_TRY(run_folder);
  // A stop may have come while the folders were being made; this is the last look before a process
  // is started.
  if (admission->stop().stopped()) return fail_text(kStoppedText);

  auto spec = harness::build_node_command(*worker_folder, worker_environment(call, *run_folder));
  spec.arguments = {(*worker_folder / kTurnWorkerScript).string(), "--delegation-state", run_folder->string()};
  // The worker changes its run folder (its temporary folder too), the
  // project and the turn's change records, nothing else of the user's.
  spec.writable = {*run_folder};
  if (admission->review) {
    for (const char* member : {"cwd", "destination"}) {
      spec.writable.emplace_back((*admission->review)[member].get<std::string>());
    }
  }
  auto worker = platform::DuplexChild::start(services.tree, spec);
  if (!worker) return core::fail(std::string(kStartFailedPrefix) + worker.error());
  core::Result<core::Json> outcome = core::fail(std::string());
  {
    // The link refers to the worker, so this block ends its life before the worker is killed and
    // reset below.
    TurnWorkerLink link(**worker, request->requestId, admission->stop(), admission->inbox(),
                        services.turns.limits.frame_send);
    EventSink sorted_events = [&call](const core::Json& event) {
      return call.send_event(with_sorted_keys(event));
    };
    // The request is moved from here on and must not be read after this line.
    PreparedTurn prepared{std::move(*request), *admission, link, std::move(sorted_events), services.model,
                          services.turns.limits};
    outcome = run_zandel_turn(prepared);
  }
  (*worker)->kill();
  worker->reset();
  // Done after the worker is killed, whether the turn succeeded or failed, so that the sweep does
  // not race with a worker still making copies.
  if (review_folder) remove_start_copies(*review_folder);
  return outcome;
}

}  // namespace velmora::harness_turns
