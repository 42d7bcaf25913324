/*
 * Binds the command that runs a skill request and the command that cancels one. A request passes
 * the caller check, gets the shared Service, enters a cancel flag in the service's
 * running-requests table under its id, and then runs to its end within the call. A cancel passes
 * the same check and sets the flag it finds under that id. The two meet only in that table, so
 * both must work on the same Service.
 */
#include "skills/commands.hpp"

#include "commands/bind.hpp"
#include "context/command_access.hpp"
#include "platform/dialogs.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/calling_window.hpp"
#include "shell/runtime.hpp"
#include "skills/skill_operations.hpp"

namespace velmora::skills {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using commands::Managed;

// Both limits are inclusive and count bytes, not characters: ids of 8 and 100 bytes pass, 7 and
// 101 are refused.
constexpr std::size_t kMinRequestIdBytes = 8;
constexpr std::size_t kMaxRequestIdBytes = 100;

// Reads the window's state anew for each command, because its page can change between two
// commands. If the state cannot be read, the caller is refused with that error.
core::Result<void> check_skills_caller(const shell::Window& window) {
  auto state = window.state();
  VELMORA_TRY(state);
  // The application's own front-end pages in the davore or the canvas; the
  // same window showing any other page is not the application.
  const bool own_window = window.label() == "main" || window.label() == "canvas";
  if (!own_window || shell::page_origin(state->url).kind != context::OriginKind::local)
    return core::fail(std::string("GitHub Skills 仅向桌面 Chat 主窗口开放"));
  return {};
}

// Keeps three outcomes apart: true for accepted, false for a user who declined, and an error when
// nobody could be asked.
core::Result<bool> confirm_with_dialog(const shell::AppHandle& app, platform::MayWait may_wait,
                                       const std::string& message) {
  const platform::ConfirmRequest request{std::string(kConfirmTitle), message, "确认此操作", "取消"};
  auto answer = app.services().dialogs()->confirm(may_wait, request);
  if (!answer) return core::fail(confirmation_unavailable_text(answer.error()));
  // A missing dialog can also arrive as a successful answer; without this test it would pass for
  // the user's refusal.
  if (*answer == platform::ConfirmChoice::unavailable)
    return core::fail(confirmation_unavailable_text(platform::kNoDialogAvailable));
  // Closing the dialog counts as cancel.
  return *answer == platform::ConfirmChoice::accepted;
}

core::Result<std::shared_ptr<Service>> ensure_skills_service(const shell::AppHandle& app, SkillsState& state) {
  // The lock is held through creation so that two first commands cannot each make a Service, which
  // would give them separate request tables. If the data folder lookup fails, nothing is stored
  // and the next command tries again.
  std::lock_guard lock(state.mutex);
  if (state.service) return state.service;
  auto data = shell::app_data_dir_strict(app);
  VELMORA_TRY(data);
  // The callbacks each keep a copy of the AppHandle because they are used after this function has
  // returned. The clock is a plain pointer, so it must outlive the service. A progress event that
  // cannot be emitted is ignored and does not fail the request.
  SkillsEnvironment environment{
      .clock = &app.clock(),
      .random = app.random(),
      .kept = app.process_tree().kept(),
      .api = {},
      .confirm = [app](platform::MayWait may_wait,
                       const std::string& message) { return confirm_with_dialog(app, may_wait, message); },
      .progress =
          [app](const std::string& request_id, std::uint64_t done, std::uint64_t total) {
            (void)app.emit(kProgressEvent, core::Json{{"requestId", request_id}, {"completed", done}, {"total", total}});
          },
  };
  environment.api.hosts = github_hosts(app.services().environment());
  state.service = std::make_shared<Service>(*data / "skills", std::move(environment));
  return state.service;
}

// False does not refuse the request; it only means that the worker is told there is no prior
// approval. Other request types, other actions and a missing conversation id all end there.
bool install_preapproved(const shell::AppHandle& app, const SkillsState& state, const shell::Window& window,
                         const Request& request) {
  const auto* install = std::get_if<InstallRequest>(&request);
  if (!install || install->action != "install" || !install->conversation_id) return false;
  const std::string& conversation = *install->conversation_id;
  if (conversation.size() < 18 || !conversation.starts_with("chat-conversation-")) return false;
  // The lookup is empty in a default-made SkillsState, and calling an empty std::function throws,
  // so it is tested first.
  return state.full_permission && state.full_permission(app, window, conversation);
}

// Leaves the running-requests table when the worker returns.
struct Admission {
  Service& service;
  std::string id;
  ~Admission() {
    if (auto table = service.running_requests.lock()) (*table)->erase(id);
  }
};

core::Result<core::Json> github_skills_request(const shell::AppHandle& app, const shell::Window& window,
                                               Managed<SkillsState> state, commands::MayWait may_wait,
                                               const std::string& request_id, const Request& request) {
  // Comes before the service lookup, so a refused caller never causes the service to be created.
  VELMORA_TRY(check_skills_caller(window));
  auto service = ensure_skills_service(app, *state);
  VELMORA_TRY(service);
  if (request_id.size() < kMinRequestIdBytes || request_id.size() > kMaxRequestIdBytes)
    return core::fail(std::string("技能请求 ID 无效"));
  // Shared between the table and the worker, so a cancel from another call reaches the running
  // request.
  auto cancelled = std::make_shared<CancelFlag>(false);
  {
    // The lock ends with this block. Held during the run, it would keep github_skills_cancel from
    // reaching the flag.
    auto table = (*service)->running_requests.lock();
    if (!table) return core::fail(std::string("技能状态不可用"));
    // Tested under the same lock as the insertion, so two requests with one id cannot both get in.
    if ((*table)->size() >= kMaxRunningRequests || (*table)->contains(request_id))
      return core::fail(std::string("技能请求重复或并发超限"));
    (*table)->emplace(request_id, cancelled);
  }
  // Made only after the insertion succeeded; any earlier, a rejected duplicate would erase the
  // entry of the request still running. It is destroyed before the shared pointer it refers
  // through.
  Admission admission{**service, request_id};
  const bool preapproved = install_preapproved(app, *state, window, request);
  return run_skill_request(WorkerInput{**service, may_wait, request_id, request, cancelled, preapproved});
}

core::Result<void> github_skills_cancel(const shell::AppHandle& app, const shell::Window& window,
                                        Managed<SkillsState> state, const std::string& request_id) {
  VELMORA_TRY(check_skills_caller(window));
  auto service = ensure_skills_service(app, *state);
  VELMORA_TRY(service);
  auto table = (*service)->running_requests.lock();
  if (!table) return core::fail(std::string("技能状态不可用"));
  // An unknown id is a success, since the request may already have finished. The entry stays until
  // the request returns, so its id cannot be reused straight after a cancel.
  if (const auto found = (*table)->find(request_id); found != (*table)->end()) found->second->store(true);
  return {};
}

}  // namespace

core::Result<void> bind_skills_commands(commands::CommandRegistry& registry) {
  // Both bindings are made before the loop starts, so a failure of the first does not skip the
  // second; the first error in list order is returned.
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::github_skills_request>(registry, github_skills_request, "requestId", "request"),
           bind<CommandId::github_skills_cancel>(registry, github_skills_cancel, "requestId"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::skills
