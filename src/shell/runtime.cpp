#include "shell/runtime.hpp"

namespace velmora::shell {
namespace {

std::shared_ptr<const core::Clock> or_system_clock(std::shared_ptr<const core::Clock> clock) {
  if (clock) return clock;
  // The process-wide system clock lives forever; the null deleter only shares it.
  return std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});
}

}  // namespace

Runtime::Runtime(std::shared_ptr<const core::Clock> clock, RuntimeOptions options)
    : clock_(or_system_clock(std::move(clock))),
      loop_(*clock_),
      tasks_(options.task_workers),
      blocking_(options.blocking_max_threads, options.blocking_idle_timeout) {}

Strand& Runtime::strand(std::string_view name) {
  std::lock_guard lock(strands_mutex_);
  auto found = strands_.find(name);
  if (found == strands_.end()) found = strands_.try_emplace(std::string(name), blocking_).first;
  return found->second;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  loop_.stop();
  // Tasks go first: a finishing task may still hand work to the blocking pool.
  tasks_.shutdown();
  blocking_.shutdown();
}

}  // namespace velmora::shell
