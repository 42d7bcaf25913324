#include "commands/dispatcher.hpp"

#include <exception>
#include <new>
#include <variant>

#include "core/json/parse.hpp"
#include "shell/runtime.hpp"

namespace velmora::commands {

std::string task_refused_text(std::string_view name) {
  return std::string(name) + ": the application cannot run it now (shutting down, or out of threads)";
}

void run_arm(const shell::AppHandle& app, const CommandInfo& info, const Handler* handler, shell::CommandCall& call) {
  if (!handler) {
    call.resolver.reject(std::string_view(not_available_text(info.name)));
    return;
  }
  Arm arm(app, call, info);
  core::Result<core::Json> answer = core::fail("");
  // A handler that throws must not take the event loop or a worker down with
  // it; the caller gets the failure as its answer.
  try {
    answer = (*handler)(arm);
  } catch (const std::bad_alloc&) {
    answer = core::fail(std::string(shell::kNoMemoryForCallText));
  } catch (const std::exception& error) {
    answer = core::fail(std::string(info.name) + " failed: " + error.what());
  } catch (...) {
    answer = core::fail(std::string(info.name) + " failed");
  }
  if (answer) {
    // A handler that handed its answer on has started its work: the work answers.
    if (!arm.answers_later()) call.resolver.resolve(std::move(*answer));
  } else {
    call.resolver.reject(std::string_view(answer.error()));
  }
  // Arguments from a page may be a large parsed document: free them without
  // the copy Json's destructor would make.
  if (auto* arguments = std::get_if<core::Json>(&call.payload)) core::release_json(*arguments);
}

void start_arm(const shell::AppHandle& app, const CommandInfo& info, const Handler* handler,
               const std::shared_ptr<const void>& owner, shell::CommandCall&& call, std::string_view store) {
  if (info.mode == RunMode::Inline && store.empty()) {
    run_arm(app, info, handler, call);
    return;
  }
  // The task takes the call; should the runtime refuse the task (shutting
  // down, or no thread to run it), the caller still gets an answer.
  const shell::Resolver resolver = call.resolver;
  shell::Task job = [app, &info, handler, owner, call = std::move(call)]() mutable {
    run_arm(app, info, handler, call);
  };
  const bool started =
      store.empty() ? app.runtime().spawn(std::move(job)) : app.runtime().strand(store).post(std::move(job));
  if (!started) resolver.reject(std::string_view(task_refused_text(info.name)));
}

bool Dispatcher::invoke_command(shell::CommandCall&& call) const {
  const auto index = find_command(call.command);
  if (!index) return false;
  start_arm(app_, command_infos()[*index], registry_->handler(*index), owner_, std::move(call),
            registry_->store(*index));
  return true;
}

bool Dispatcher::runs_on_caller(std::string_view name) const {
  const auto index = find_command(name);
  return index && registry_->runs_on_caller(*index);
}

}  // namespace velmora::commands
