#pragma once
// Faults test runs put into the built program on purpose, to see that it
// still ends when one of its threads never comes back. They exist only in
// builds with the tests (VELMORA_TEST_FAULTS); the program users run (built
// without them) has none, whatever its environment says.
#include "shell/app_handle.hpp"

namespace velmora::app {

// VELMORA_TEST_FREEZE=loop: the event loop's first turn never ends;
// =task: one task worker never comes back. Nothing otherwise.
void inject_test_faults(const shell::AppHandle& app);

}  // namespace velmora::app
