// Would-be handlers that make their own leave to wait (platform/may_wait.hpp).
// may_wait_makers_test.py compiles this file once per MAY_WAIT_CASE and
// expects each case but 0 to be refused, for the reason it names; case 0 is
// what the binder and the tests may do, and must compile.
#include <string>

#include "platform/may_wait.hpp"
#include "support/may_wait.hpp"
// The binder only where a case needs it: it is most of each compile.
#if MAY_WAIT_CASE == 0 || MAY_WAIT_CASE == 3 || MAY_WAIT_CASE == 4 || MAY_WAIT_CASE == 7
#include "commands/bind.hpp"
#endif

namespace velmora::app {

#if MAY_WAIT_CASE == 0
// A task's handler asks the binder; a test asks its own support.
void bind_task(commands::CommandRegistry& registry) {
  (void)commands::bind<commands::CommandId::choose_result_directory>(registry,
                                                                     [](commands::MayWait) { return std::string(); });
}
platform::MayWait test_leave() { return test::may_wait(); }
#elif MAY_WAIT_CASE == 1
// Makes one from nothing.
platform::MayWait own_leave() { return platform::MayWait{}; }
#elif MAY_WAIT_CASE == 2
// Derives from the proof to reach its constructor.
struct OwnLeave : platform::MayWait {
  OwnLeave() {}
};
#elif MAY_WAIT_CASE == 3
// Calls the binder's maker.
platform::MayWait own_leave() { return commands::bind_detail::MayWaitIssuer::issue(); }
#elif MAY_WAIT_CASE == 4
// Derives from the binder's maker to call it.
struct OwnIssuer : commands::bind_detail::MayWaitIssuer {
  static platform::MayWait own_leave() { return issue(); }
};
#elif MAY_WAIT_CASE == 5
// Calls the tests' maker.
platform::MayWait own_leave() { return test::TestLeaveToWait::issue(); }
#elif MAY_WAIT_CASE == 6
// Derives from a general maker, as a maker was once made.
struct OwnIssuer : platform::MayWaitSource {
  static platform::MayWait own_leave() { return issue(); }
};
#elif MAY_WAIT_CASE == 7
// An inline command asks the binder.
void bind_inline(commands::CommandRegistry& registry) {
  (void)commands::bind<commands::CommandId::list_assets>(registry, [](commands::MayWait) { return std::string(); });
}
#endif

}  // namespace velmora::app
