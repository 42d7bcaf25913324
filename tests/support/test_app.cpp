#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>

#include "commands/dispatcher.hpp"
#include "core/json/prewritten.hpp"
#include "shell/call_router.hpp"

namespace velmora::test {

// Holds the dispatcher once the App it serves exists; calls arrive only after that.
struct TestApp::DispatcherSlot {
  std::optional<commands::Dispatcher> dispatcher;
};

TestApp::TestApp(std::shared_ptr<const commands::CommandRegistry> registry, shell::AppOptions options,
                 const Prepare& prepare)
    : dispatcher_(std::make_shared<DispatcherSlot>()) {
  shell::AppBuilder builder;
  if (prepare) prepare(builder);
  builder.invoke_handler([slot = dispatcher_](shell::CommandCall&& call) {
    return slot->dispatcher && slot->dispatcher->invoke_command(std::move(call));
  });
  builder.command_names([](std::string_view name) { return commands::find_command(name).has_value(); });
  options.headless_tool = true;
  auto built = std::move(builder).build(app_context(), std::move(options));
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(*built);
  dispatcher_->dispatcher.emplace(app_->handle(), std::move(registry));
  if (auto started = app_->start_background(); !started) throw std::runtime_error(started.error());
}

TestApp::~TestApp() { app_->shutdown(); }

Answer TestApp::call(std::string command, core::Json args, std::string window, context::CallOrigin origin) {
  return route(std::move(command), std::move(args), std::move(window), std::move(origin), true);
}

Answer TestApp::call_trusted(std::string command, core::Json args, std::string window) {
  return route(std::move(command), std::move(args), std::move(window), context::CallOrigin::local(), false);
}

core::Json TestApp::call_ok(const std::string& command, core::Json args) {
  auto answer = call(command, std::move(args));
  EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
  return answer.value;
}

std::string TestApp::call_error(const std::string& command, core::Json args) {
  auto answer = call(command, std::move(args));
  EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
  return answer.error();
}

Answer TestApp::route(std::string command, core::Json args, std::string window, context::CallOrigin origin,
                      bool checked) {
  return route_test_call(*app_, std::move(command), std::move(args), std::move(window), std::move(origin), checked);
}

Answer route_test_call(shell::App& app, std::string command, core::Json args, std::string window,
                       context::CallOrigin origin, bool checked) {
  return route_test_call(app, std::move(command), shell::Payload(std::move(args)), {}, std::move(window),
                         std::move(origin), checked);
}

Answer route_test_call(shell::App& app, std::string command, shell::Payload payload, shell::Headers headers,
                       std::string window, context::CallOrigin origin, bool checked) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto answered = answer->get_future();
  shell::IncomingCall incoming{
      .command = std::move(command),
      .webview = {window, window, std::move(origin)},
      .payload = std::move(payload),
      .headers = std::move(headers),
      // Answers written from stored text are read as the page reads them.
      .answer =
          [answer](bool ok, core::Json value) {
            auto expanded = core::expand_prewritten(value);
            if (!expanded) ADD_FAILURE() << "the answer is not valid JSON: " << expanded.error();
            answer->set_value(Answer{ok, expanded ? std::move(*expanded) : std::move(value)});
          },
  };
  if (checked) {
    shell::route_call(app, std::move(incoming));
  } else {
    shell::route_trusted_call(app, std::move(incoming));
  }
  return answered.get();
}

std::shared_ptr<const commands::CommandRegistry> registry_of(std::initializer_list<CommandBinder> binders) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  for (const CommandBinder bind : binders) {
    if (auto bound = bind(*registry); !bound) throw std::runtime_error(bound.error());
  }
  return registry;
}

}  // namespace velmora::test
