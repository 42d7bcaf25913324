#pragma once
// A fresh in-process application for one test, assembled exactly as the
// velmora program assembles it (in its command-line tool form), with calls
// made the way pages make them.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "commands/command_registry.hpp"
#include "app/startup.hpp"
#include "core/json/json.hpp"
#include "shell/app.hpp"
#include "shell/app_options.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::app::testing {

using test::Answer;

// The application context, built once per test program.
const context::ApplicationContext& test_context();

// Small runtime, system clock unless given; a temporary app-data folder.
shell::AppOptions test_options();

class TestApp {
 public:
  explicit TestApp(std::shared_ptr<const commands::CommandRegistry> registry, shell::AppOptions options = test_options());
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // A call from the page of `window` through the access check (local origin
  // unless `origin` says otherwise); waits for its answer.
  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main",
              context::CallOrigin origin = context::CallOrigin::local());

  // A call that skips the access check, as the command-line tool makes it.
  Answer call_trusted(std::string command, core::Json args = core::Json::object(), std::string window = "main");

  shell::App& app() { return *app_; }
  shell::AppHandle handle() { return app_->handle(); }

 private:
  Answer route(std::string command, core::Json args, std::string window, context::CallOrigin origin, bool checked);

  PreparedApp prepared_;
  std::unique_ptr<shell::App> app_;
};

// The registry of the real program.
std::shared_ptr<const commands::CommandRegistry> real_registry();

using test::TempDir;

}  // namespace velmora::app::testing
