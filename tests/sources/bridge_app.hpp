#pragma once
// The shell's application with the one state the browser extension keeps,
// running in the background, for the bridge tests of this folder.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/clock.hpp"
#include "shell/app_builder.hpp"
#include "sources/browser_extension_state.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::sources::bridge_test {

inline std::unique_ptr<shell::App> start_bridge_app(const std::filesystem::path& data_dir,
                                                    std::shared_ptr<const core::Clock> clock = nullptr) {
  shell::AppBuilder builder;
  builder.manage(std::make_unique<BrowserExtensionManagerState>());
  shell::AppOptions options = test::small_options(std::move(clock));
  options.app_data_dir = data_dir;
  options.headless_tool = true;
  auto built = std::move(builder).build(test::app_context(), std::move(options));
  if (!built) throw std::runtime_error(built.error());
  if (auto started = (*built)->start_background(); !started) throw std::runtime_error(started.error());
  return std::move(*built);
}

}  // namespace velmora::sources::bridge_test
