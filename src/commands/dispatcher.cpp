#include "commands/dispatcher.hpp"

#include <exception>
#include <variant>

#include "core/json/parse.hpp"
#include "shell/runtime.hpp"

namespace velmora::commands {

void run_arm(const shell::AppHandle& app, const CommandRegistry& registry, std::size_t index,
             shell::CommandCall& call) {
  const CommandInfo& info = command_infos()[index];
  const Handler* handler = registry.handler(index);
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
  } catch (const std::exception& error) {
    answer = core::fail(std::string(info.name) + " failed: " + error.what());
  } catch (...) {
    answer = core::fail(std::string(info.name) + " failed");
  }
  if (answer) {
    call.resolver.resolve(std::move(*answer));
  } else {
    call.resolver.reject(std::string_view(answer.error()));
  }
  // Arguments from a page may be a large parsed document: free them without
  // the copy Json's destructor would make.
  if (auto* arguments = std::get_if<core::Json>(&call.payload)) core::release_json(*arguments);
}

bool Dispatcher::invoke_command(shell::CommandCall call) const {
  const auto index = find_command(call.command);
  if (!index) return false;
  if (command_infos()[*index].mode == RunMode::Inline) {
    run_arm(app_, *registry_, *index, call);
  } else {
    app_.runtime().spawn([app = app_, registry = registry_, index = *index, call = std::move(call)]() mutable {
      run_arm(app, *registry, index, call);
    });
  }
  return true;
}

}  // namespace velmora::commands
