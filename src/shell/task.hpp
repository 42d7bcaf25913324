#pragma once
// A unit of work for the event loop and the pools.
#include <functional>
#include <string_view>

namespace velmora::shell {

using Task = std::move_only_function<void()>;

// Runs `task`. An exception escaping it is written to standard error as one
// line naming `where`, so that one faulty task cannot take a shared thread down.
void run_task(Task& task, std::string_view where) noexcept;

}  // namespace velmora::shell
