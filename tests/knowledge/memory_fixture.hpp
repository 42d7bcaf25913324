#pragma once
// The design memory commands on a test app with a fresh data folder, a
// manual clock and a record of the events they emit.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "knowledge/commands.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::knowledge::testing {

class MemoryCommands : public ::testing::Test {
 protected:
  MemoryCommands();
  ~MemoryCommands() override;

  core::Json ok(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_ok(command, std::move(args));
  }
  std::string error(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_error(command, std::move(args));
  }
  void enable(const std::string& kind, bool enabled = true);
  core::Json lease(const std::string& kind, const std::string& source);
  // A valid "chat-design" draft of `source` (long-term, explicit statement).
  static core::Json draft(const std::string& id, const std::string& source = "c1",
                          const std::string& content = "prefers oak");
  core::Json upsert(const core::Json& lease, std::vector<core::Json> drafts);
  // `design-memory-invalidated` payloads emitted so far, then forgotten.
  std::vector<std::string> take_events();
  void write_data_file(const std::string& name, const std::string& text);

  test::TempDir data_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'700'000'000'000);
  test::TestApp app_;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::optional<shell::Subscription> subscription_;
};

}  // namespace velmora::knowledge::testing
