#pragma once
// A fresh in-process application for one test, built on the shell alone with
// the commands the test binds; calls go in the way pages make them (through
// the access check) or the way the command-line tool makes them (trusted).
// Shell plug-ins and managed states a subsystem needs are registered by the
// test through `prepare`, before the app is built.
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "commands/command_registry.hpp"
#include "context/application_context.hpp"
#include "core/json/json.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/app_options.hpp"
#include "shell/command_call.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::test {

struct Answer {
  bool ok = false;
  core::Json value;
  // The rejection text, or "" for a resolved call.
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

class TestApp {
 public:
  using Prepare = std::function<void(shell::AppBuilder&)>;

  explicit TestApp(std::shared_ptr<const commands::CommandRegistry> registry,
                   shell::AppOptions options = small_options(), const Prepare& prepare = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // A call from the page of `window` through the access check (local origin
  // unless `origin` says otherwise); waits for its answer.
  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main",
              context::CallOrigin origin = context::CallOrigin::local());

  // A call that skips the access check, as the command-line tool makes it.
  Answer call_trusted(std::string command, core::Json args = core::Json::object(), std::string window = "main");

  // A call from "main" the test expects to resolve (its value) or to be
  // rejected (its error text); the other outcome fails the test.
  core::Json call_ok(const std::string& command, core::Json args = core::Json::object());
  std::string call_error(const std::string& command, core::Json args = core::Json::object());

  shell::App& app() { return *app_; }
  shell::AppHandle handle() { return app_->handle(); }

 private:
  Answer route(std::string command, core::Json args, std::string window, context::CallOrigin origin, bool checked);

  struct DispatcherSlot;
  std::shared_ptr<DispatcherSlot> dispatcher_;
  std::unique_ptr<shell::App> app_;
};

// One call into `app` as a page makes it (`checked`: through the access
// check) or as the command-line tool does; waits for its answer. Every test
// app routes its calls through this.
Answer route_test_call(shell::App& app, std::string command, core::Json args, std::string window,
                       context::CallOrigin origin, bool checked);
// The same with any payload (raw bytes) and request headers, the way the
// bridge hands byte-body calls over.
Answer route_test_call(shell::App& app, std::string command, shell::Payload payload, shell::Headers headers,
                       std::string window, context::CallOrigin origin, bool checked);

// A registry holding the commands of the given binders (a subsystem's
// bind_..._commands); throws when binding fails.
using CommandBinder = core::Result<void> (*)(commands::CommandRegistry&);
std::shared_ptr<const commands::CommandRegistry> registry_of(std::initializer_list<CommandBinder> binders);

}  // namespace velmora::test
