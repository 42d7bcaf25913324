#pragma once
// Two ways a command's work waits: on the runtime's blocking pool, and for a
// pause measured on the application's clock (so a test's manual clock
// decides when it is over) that a stop signal cuts short.
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/stop_signal.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "shell/thread_rule.hpp"

namespace velmora::commands {

inline constexpr std::string_view kBlockingStepFailedText = "blocking task failed";

// Runs `step` on the blocking pool and waits for its value. A step that ends
// by an exception fails with "blocking task failed: <what>".
template <class F>
auto run_on_blocking_pool(const shell::AppHandle& app, F&& step) -> core::Result<std::invoke_result_t<std::decay_t<F>&>> {
  auto job = app.runtime().spawn_blocking(std::forward<F>(step));
  shell::check_thread_may_wait("the blocking pool");
  try {
    return job.get();
  } catch (const std::exception& error) {
    return core::fail(std::string(kBlockingStepFailedText) + ": " + error.what());
  } catch (...) {
    return core::fail(std::string(kBlockingStepFailedText));
  }
}

// The same for a step that itself returns a core::Result: its outcome, or the
// runtime's failure.
template <class F>
auto run_blocking_step(const shell::AppHandle& app, F&& step) -> std::invoke_result_t<std::decay_t<F>&> {
  auto outcome = run_on_blocking_pool(app, std::forward<F>(step));
  VELMORA_TRY(outcome);
  return std::move(*outcome);
}

// What a command answers when the blocking pool fails or drops its job (a
// failure the step itself answers passes unchanged): `text`, followed by the
// pool's own failure text when `with_cause`. The default, an empty prefix,
// answers the pool's text alone. The text is a literal: it outlives the binding.
struct OnPoolFailure {
  std::string_view text;
  bool with_cause = true;

  static constexpr OnPoolFailure prefix(std::string_view text) { return {text, true}; }
  static constexpr OnPoolFailure replace(std::string_view text) { return {text, false}; }
};

// A command's answer computed on the blocking pool: run_blocking_step for a
// step that answers JSON, compiled once for every command bound to the pool.
core::Result<core::Json> run_answer_on_blocking_pool(const shell::AppHandle& app,
                                                     std::function<core::Result<core::Json>()> step,
                                                     OnPoolFailure on_failure = {});

// Blocks the calling thread (the event loop too) until `duration` has passed
// on the application's clock, looking at it every millisecond, or until one
// of `stops` is raised: their descriptors are watched, so a stop ends the
// pause at once. True when a stop ended it. Null entries are skipped.
bool pause_on_app_clock(const shell::AppHandle& app, std::chrono::milliseconds duration,
                        std::initializer_list<const platform::StopSignal*> stops = {});

}  // namespace velmora::commands
