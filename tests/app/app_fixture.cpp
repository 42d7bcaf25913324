/*
 * Builds one running in-process application per TestApp: prepare, build from the shared context,
 * attach the dispatcher, start background work, and shut down in the destructor. A failed build or
 * start is thrown as std::runtime_error, so a test stops at construction and not at its first
 * call. Both call methods end in route and differ only in the origin and the checked flag they
 * pass on. The context and the real registry are built once and shared by the apps of a test
 * program.
 */
#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include "support/process_tree.hpp"

namespace velmora::app::testing {

const context::ApplicationContext& test_context() {
  // A throw from the lambda leaves the static uninitialised, so the next caller tries the build
  // again.
  static const context::ApplicationContext context = [] {
    auto built = build_context_with_large_stack();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return context;
}

shell::AppOptions test_options() {
  shell::AppOptions options;
  options.process_tree = &test::process_tree();
  options.runtime.task_workers = 2;
  options.runtime.blocking_max_threads = 4;
  return options;
}

TestApp::TestApp(std::shared_ptr<const commands::CommandRegistry> registry, shell::AppOptions options)
    : prepared_(prepare_app(StartMode::Tool, test::process_tree())) {
  // Set after the caller's options arrive, so it holds whatever they say.
  options.headless_tool = true;
  auto built = prepared_.builder.build(test_context(), std::move(options));
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(*built);
  attach_dispatcher(prepared_, *app_, std::move(registry));
  if (auto started = app_->start_background(); !started) throw std::runtime_error(started.error());
}

TestApp::~TestApp() { app_->shutdown(); }

Answer TestApp::call(std::string command, core::Json args, std::string window, context::CallOrigin origin) {
  return route(std::move(command), std::move(args), std::move(window), std::move(origin), true);
}

Answer TestApp::call_trusted(std::string command, core::Json args, std::string window) {
  return route(std::move(command), std::move(args), std::move(window), context::CallOrigin::local(), false);
}

Answer TestApp::route(std::string command, core::Json args, std::string window, context::CallOrigin origin,
                      bool checked) {
  return test::route_test_call(*app_, std::move(command), std::move(args), std::move(window), std::move(origin),
                               checked);
}

std::shared_ptr<const commands::CommandRegistry> real_registry() {
  // Shared as const, so a test cannot bind a command into the registry other tests use.
  static const std::shared_ptr<const commands::CommandRegistry> registry = [] {
    auto built = build_command_registry();
    if (!built) throw std::runtime_error(built.error());
    return std::shared_ptr<const commands::CommandRegistry>(std::move(*built));
  }();
  return registry;
}

}  // namespace velmora::app::testing
