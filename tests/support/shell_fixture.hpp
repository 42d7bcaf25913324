#pragma once
// What tests of an app on the shell share: the application's real context (with an empty
// asset table, as no page is served here) and small, fast app options.
#include <future>
#include <memory>
#include <thread>

#include "context/application_context.hpp"
#include "core/clock.hpp"
#include "shell/app_options.hpp"
#include "shell/event_loop.hpp"

namespace velmora::test {

// Built once per test program.
const context::ApplicationContext& app_context();

// Two task workers, a small blocking pool, the given clock (system if null).
shell::AppOptions small_options(std::shared_ptr<const core::Clock> clock = nullptr);

// An event loop running on a thread of its own for the length of a test.
class RunningLoop {
 public:
  explicit RunningLoop(const core::Clock& clock = core::system_clock()) : loop(clock) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([&] { loop.run([&] { started.set_value(std::this_thread::get_id()); }); });
    thread_id = id.get();
  }
  ~RunningLoop() {
    loop.stop();
    thread_.join();
  }
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;

  // Returns once everything posted before has run and every timer due now fired.
  bool sync() { return loop.run_on_loop_and_wait([] {}).has_value(); }

  shell::EventLoop loop;
  std::thread::id thread_id;

 private:
  std::thread thread_;
};

}  // namespace velmora::test
