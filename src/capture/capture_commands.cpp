// The snip and screen-capture commands: snip mode of the calling window, the
// snip window, completing or abandoning a snip, and captures of the screen
// and of image files into files or data URLs.
#include "capture/capture_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include "commands/blocking_steps.hpp"
#include "capture/snip_capture.hpp"
#include "capture/snip_window.hpp"
#include "capture/window_capture.hpp"
#include "shell/desktop.hpp"

namespace velmora::capture {
namespace {

// The numbers under `keys`, read in order; the first missing or invalid one
// is the call's error.
template <std::size_t N>
core::Result<std::array<double, N>> numbers(const commands::Arm& arm, const std::array<std::string_view, N>& keys) {
  std::array<double, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    auto value = arm.arg<double>(keys[i]);
    if (!value) return std::unexpected(value.error());
    values[i] = *value;
  }
  return values;
}

core::Result<LogicalArea> area_arguments(const commands::Arm& arm) {
  auto n = numbers<4>(arm, {"x", "y", "width", "height"});
  if (!n) return std::unexpected(n.error());
  return LogicalArea{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

core::Result<ViewportRect> viewport_arguments(const commands::Arm& arm) {
  auto n = numbers<6>(arm, {"x", "y", "width", "height", "viewportWidth", "viewportHeight"});
  if (!n) return std::unexpected(n.error());
  return ViewportRect{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]};
}

core::Result<core::Json> null_or(core::Result<void> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nullptr;
}

core::Result<core::Json> text_or(core::Result<std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return core::Json(std::move(*outcome));
}

core::Result<core::Json> enter_snip_mode_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto state = arm.state<SnipState>();
  if (!state) return std::unexpected(state.error());
  enter_snip_mode(*window, *state);
  return nullptr;
}

core::Result<core::Json> exit_snip_mode_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto state = arm.state<SnipState>();
  if (!state) return std::unexpected(state.error());
  exit_snip_mode(*window, *state);
  return nullptr;
}

core::Result<core::Json> show_snip_window_command(commands::Arm& arm) {
  auto background = arm.optional_arg<std::string>("backgroundPath");
  if (!background) return std::unexpected(background.error());
  return null_or(show_snip_window(arm.app(), *background));
}

core::Result<core::Json> hide_snip_window_command(commands::Arm& arm) {
  hide_snip_window(arm.app());
  return nullptr;
}

core::Result<core::Json> recover_after_snip_command(commands::Arm& arm) {
  auto restore = arm.arg<bool>("restoreDavore");
  if (!restore) return std::unexpected(restore.error());
  auto background = arm.optional_arg<std::string>("backgroundPath");
  if (!background) return std::unexpected(background.error());
  recover_after_snip(arm.app(), *restore, *background);
  return nullptr;
}

core::Result<core::Json> complete_snip_selection_command(commands::Arm& arm) {
  auto selection = viewport_arguments(arm);
  if (!selection) return std::unexpected(selection.error());
  auto note = numbers<2>(arm, {"noteX", "noteY"});
  if (!note) return std::unexpected(note.error());
  auto restore = arm.arg<bool>("restoreDavore");
  if (!restore) return std::unexpected(restore.error());
  auto background = arm.optional_arg<std::string>("backgroundPath");
  if (!background) return std::unexpected(background.error());
  return null_or(complete_snip_selection(arm.app(), {*selection, (*note)[0], (*note)[1], *restore, *background}));
}

core::Result<core::Json> capture_screen_area_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto area = area_arguments(arm);
  if (!area) return std::unexpected(area.error());
  return text_or(capture_screen_area(arm.app(), *window, *area));
}

core::Result<core::Json> capture_screen_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  return text_or(capture_screen(arm.app(), *window));
}

core::Result<core::Json> capture_screen_to_file_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  const shell::AppHandle& app = arm.app();
  if (auto frozen = commands::run_blocking_step(app, [&app] { return capture_all_screens_to_cache(app); }); !frozen) {
    return std::unexpected(frozen.error());
  }
  if (auto shown = show_snip_window(app, std::nullopt); !shown) return std::unexpected(shown.error());
  return core::Json("");
}

core::Result<core::Json> capture_screen_area_to_file_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto area = area_arguments(arm);
  if (!area) return std::unexpected(area.error());
  const shell::AppHandle& app = arm.app();
  return text_or(commands::run_blocking_step(app, [&] { return capture_screen_area_to_file(app, CaptureDestination::CaptureFolder, *window, *area); }));
}

core::Result<core::Json> capture_screen_area_absolute_to_file_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto area = area_arguments(arm);
  if (!area) return std::unexpected(area.error());
  const shell::AppHandle& app = arm.app();
  return text_or(commands::run_blocking_step(app, [&] { return capture_screen_area_absolute_to_file(app, *window, *area); }));
}

core::Result<core::Json> capture_snip_selection_to_file_command(commands::Arm& arm) {
  auto window = arm.window();
  if (!window) return std::unexpected(window.error());
  auto selection = viewport_arguments(arm);
  if (!selection) return std::unexpected(selection.error());
  const shell::AppHandle& app = arm.app();
  return text_or(commands::run_blocking_step(app, [&] {
    return capture_page_selection_to_file(app, *window, *selection, "capture_snip_selection_to_file");
  }));
}

core::Result<core::Json> capture_snip_window_selection_to_file_command(commands::Arm& arm) {
  auto selection = viewport_arguments(arm);
  if (!selection) return std::unexpected(selection.error());
  const shell::AppHandle& app = arm.app();
  auto snip = app.desktop().window(kSnipWindowLabel);
  if (!snip) return core::fail(std::string(kSnipWindowMissingText));
  return text_or(commands::run_blocking_step(app, [&] {
    return capture_page_selection_to_file(app, *snip, *selection, "capture_snip_window_selection_to_file");
  }));
}

core::Result<core::Json> crop_image_file_to_file_command(commands::Arm& arm) {
  auto path = arm.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto selection = viewport_arguments(arm);
  if (!selection) return std::unexpected(selection.error());
  auto file_name = arm.optional_arg<std::string>("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  const shell::AppHandle& app = arm.app();
  return text_or(commands::run_blocking_step(app, [&] { return crop_image_file_to_file(app, *path, *selection, *file_name); }));
}

}  // namespace

core::Result<void> bind_capture_commands(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> bindings[] = {
      {"enter_snip_mode", enter_snip_mode_command},
      {"exit_snip_mode", exit_snip_mode_command},
      {"show_snip_window", show_snip_window_command},
      {"hide_snip_window", hide_snip_window_command},
      {"recover_after_snip", recover_after_snip_command},
      {"complete_snip_selection", complete_snip_selection_command},
      {"capture_screen_area", capture_screen_area_command},
      {"capture_screen", capture_screen_command},
      {"capture_screen_to_file", capture_screen_to_file_command},
      {"capture_screen_area_to_file", capture_screen_area_to_file_command},
      {"capture_screen_area_absolute_to_file", capture_screen_area_absolute_to_file_command},
      {"capture_snip_selection_to_file", capture_snip_selection_to_file_command},
      {"capture_snip_window_selection_to_file", capture_snip_window_selection_to_file_command},
      {"crop_image_file_to_file", crop_image_file_to_file_command},
  };
  for (const auto& [name, handler] : bindings) {
    if (auto bound = registry.bind(name, handler); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::capture
