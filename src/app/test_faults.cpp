/*
 * Reads one environment variable in builds with the test macro and hands the runtime a callback
 * that sleeps for ever; in other builds the body is empty.
 */
#include "app/test_faults.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "shell/runtime.hpp"

namespace velmora::app {
namespace {

// Nothing refers to it without the macro, hence the attribute.
[[maybe_unused]] void never_return() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void inject_test_faults([[maybe_unused]] const shell::AppHandle& app) {
#ifdef VELMORA_TEST_FAULTS
  const char* freeze = std::getenv("VELMORA_TEST_FREEZE");
  if (!freeze) return;
  if (std::string_view(freeze) == "loop") (void)app.runtime().post([] { never_return(); });
  if (std::string_view(freeze) == "task") (void)app.runtime().spawn([] { never_return(); });
#endif
}

}  // namespace velmora::app
