#pragma once
// A fixture for a subsystem's commands through the real dispatcher: a fresh
// TestApp serving the commands the binders bind, its application-data folder
// inside a temporary folder of the test's own (`app_data_`, not made until a
// command makes it). `ok` and `error` call a command that must answer or be
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::test {

class AppDataCommandsTest : public ::testing::Test {
 protected:
  explicit AppDataCommandsTest(std::initializer_list<CommandBinder> binders) : app_(registry_of(binders), options()) {}

  shell::AppOptions options() const {
    auto options = small_options();
    options.app_data_dir = app_data_;
    return options;
  }

  core::Json ok(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_ok(command, std::move(args));
  }
  std::string error(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_error(command, std::move(args));
  }

  // Each command is bound: a call may be refused for its arguments, never as
  // "not available".
  void expect_available(std::initializer_list<const char*> commands) {
    for (const char* command : commands) {
      auto answer = app_.call(command, core::Json::object());
      EXPECT_EQ(answer.error().find("not available"), std::string::npos) << command << ": " << answer.error();
    }
  }

  TempDir root_;
  std::filesystem::path app_data_ = root_ / "app-data";
  TestApp app_;
};

}  // namespace velmora::test
