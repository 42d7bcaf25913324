#include "shell/call_router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/command_access.hpp"
#include "shell/plugin.hpp"
#include "shell/runtime.hpp"
#include "shell/thread_rule.hpp"

namespace velmora::shell {
namespace {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string plugin_not_found_text(std::string_view name) { return "plugin " + std::string(name) + " not found"; }

// The answer to a key that names nothing here, the same for pages and for
// trusted callers: a plug-in that is not registered, or a name the command
// handler does not know.
std::optional<std::string> unknown_key_text(const App& app, std::string_view key) {
  if (const auto plugin_key = context::split_plugin_key(key)) {
    if (!app.plugin(plugin_key->plugin)) return plugin_not_found_text(plugin_key->plugin);
    return std::nullopt;
  }
  if (!app.knows_command(key)) return command_not_found_text(key);
  return std::nullopt;
}

void route_now(App& app, IncomingCall&& incoming, bool check_access) {
  name_loop_turn(incoming.command);
  // Shared with the resolver, so the shell can still answer a call that its
  // handler dropped; whoever answers first wins.
  auto slot = std::make_shared<AnswerSlot>(std::move(incoming.answer));
  if (auto unknown = unknown_key_text(app, incoming.command)) {
    slot->answer(false, std::move(*unknown));
    return;
  }
  const context::CommandGrant* grant = nullptr;
  if (check_access) {
    auto admitted = context::admit_command(app.context().access(), incoming.command, incoming.webview.window_label,
                                           incoming.webview.label, incoming.webview.origin);
    if (!admitted) {
      slot->answer(false, admitted.error());
      return;
    }
    grant = *admitted;
  }
  CommandCall call{std::move(incoming.command), std::move(incoming.webview), std::move(incoming.payload),
                   std::move(incoming.headers), Resolver(slot), grant};

  if (const auto key = context::split_plugin_key(call.command)) {
    // The views point into call.command, which moves with the call.
    const std::string plugin_name(key->plugin);
    const std::string operation(key->operation);
    Plugin* plugin = app.plugin(plugin_name);
    if (!plugin) {
      slot->answer(false, plugin_not_found_text(plugin_name));
    } else if (!plugin->handle(operation, std::move(call))) {
      slot->answer(false, command_not_found_text(operation));
    }
    return;
  }

  std::string name = call.command;
  if (!app.invoke_command(std::move(call))) slot->answer(false, command_not_found_text(name));
}

// A call on its way to the loop. If the loop drops it (the application is
// shutting down), the caller still gets an answer.
class PendingCall {
 public:
  PendingCall(App& app, IncomingCall call, bool check_access)
      : app_(&app), call_(std::move(call)), check_access_(check_access) {}
  PendingCall(PendingCall&& other) noexcept
      : app_(other.app_), call_(std::exchange(other.call_, std::nullopt)), check_access_(other.check_access_) {}
  PendingCall& operator=(PendingCall&&) = delete;
  ~PendingCall() {
    if (call_ && call_->answer) call_->answer(false, std::string(shutting_down_text));
  }

  void operator()() {
    IncomingCall call = std::move(*call_);
    call_.reset();
    route_now(*app_, std::move(call), check_access_);
  }

 private:
  App* app_;
  std::optional<IncomingCall> call_;
  bool check_access_;
};

void route(App& app, IncomingCall&& call, bool check_access) {
  if (app.runtime().is_loop_thread()) {
    route_now(app, std::move(call), check_access);
    return;
  }
  const bool on_caller = call.may_run_on_caller;
  // A small read with a lock of its own runs here: it neither waits for
  // the loop nor holds it, so it waits behind no other inline call.
  if (on_caller && app.runs_on_caller(call.command)) {
    route_now(app, std::move(call), check_access);
    return;
  }
  Task pending = PendingCall(app, std::move(call), check_access);
  // A refused task drops the PendingCall, which answers the call.
  if (on_caller) {
    app.runtime().run_here_or_post(std::move(pending));
  } else {
    app.runtime().post(std::move(pending));
  }
}

}  // namespace

void route_call(App& app, IncomingCall&& call) { route(app, std::move(call), true); }

void route_trusted_call(App& app, IncomingCall&& call) { route(app, std::move(call), false); }

}  // namespace velmora::shell
