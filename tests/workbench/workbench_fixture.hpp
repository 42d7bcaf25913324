#pragma once
// An application with the workbench commands on one 1920 x 1080 monitor at
// scale 1.5, a manual clock, scripted dialogs and a record of every event.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "platform/dialogs.hpp"
#include "platform/web_view.hpp"
#include "shell/events.hpp"
#include "shell/subscription.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::workbench::testing {

using test::Answer;

inline const std::string kTab = "0f8fad5b-d9cb-469f-a165-70867728950e";

class WorkbenchTest : public ::testing::Test {
 protected:
  WorkbenchTest();

  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main");
  std::future<Answer> call_later(std::string command, core::Json args);
  Answer tab(const core::Json& request, const std::string& id = kTab) {
    return call("workbench_browser_tab", {{"tab", id}, {"request", request}});
  }
  Answer open(const std::string& url, const core::Json& bounds = {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}},
              const std::string& id = kTab) {
    return tab({{"operation", "open"}, {"url", url}, {"bounds", bounds}}, id);
  }
  std::shared_ptr<platform::StandInWebView> web_view(const std::string& id = kTab);
  // Runs `work` on the app's event loop and waits for it: a tab's web view
  // reports its page there, as a window system hands its reports to the loop.
  void on_loop(const std::function<void()>& work);
  void advance(std::chrono::milliseconds step);

  std::vector<shell::EmittedEvent> events();
  std::vector<core::Json> payloads(const std::string& name);
  bool wait_for_event(const std::string& name, std::size_t count = 1);

  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  test::TempDir data_;
  std::unique_ptr<test::TestApp> app_;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  shell::Subscription subscription_;
};

}  // namespace velmora::workbench::testing
