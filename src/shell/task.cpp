/*
 * Calls the task on the caller's own thread and reports what escapes it, with the message where
 * there is one.
 */
#include "shell/task.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace velmora::shell {

void run_task(Task& task, std::string_view where) noexcept {
  try {
    task();
  } catch (const std::exception& error) {
    // `where` need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s: task failed: %s\n", static_cast<int>(where.size()), where.data(), error.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s: task failed with an unknown exception\n", static_cast<int>(where.size()), where.data());
  }
}

}  // namespace velmora::shell
