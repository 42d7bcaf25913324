/*
 * Builds the application context on first use and hands out the same one afterwards, and fills in
 * app options that share the test program's process tree. A context that cannot be built ends the
 * program, as there would be nothing to return a reference to.
 */
#include "support/shell_fixture.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/process_tree.hpp"

namespace velmora::test {

const context::ApplicationContext& app_context() {
  static const context::FrontendAssetTable no_assets({}, {}, {}, 0);
  static const context::ApplicationContext context = [] {
    auto built = context::build_application_context(no_assets);
    if (!built) {
      std::fprintf(stderr, "application context: %s\n", built.error().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return context;
}

shell::AppOptions small_options(std::shared_ptr<const core::Clock> clock) {
  shell::AppOptions options;
  options.clock = std::move(clock);
  options.process_tree = &process_tree();
  options.runtime.task_workers = 2;
  options.runtime.blocking_max_threads = 4;
  return options;
}

}  // namespace velmora::test
