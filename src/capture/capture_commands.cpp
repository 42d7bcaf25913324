// The snip and screen-capture commands: snip mode of the calling window, the
// snip window, completing or abandoning a snip, and captures of the screen
// and of image files into files or data URLs. Every capture that writes a
// file runs on the blocking pool.
#include "capture/capture_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "capture/snip_capture.hpp"
#include "capture/snip_window.hpp"
#include "capture/window_capture.hpp"
#include "commands/bind.hpp"
#include "shell/desktop.hpp"

namespace velmora::capture {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using commands::Managed;

// The registry entry names no page arguments for this handler: it works on the window and the
// managed SnipState alone.
void enter_snip_mode_command(const shell::Window& window, Managed<SnipState> state) {
  enter_snip_mode(window, *state);
}

void exit_snip_mode_command(const shell::Window& window, Managed<SnipState> state) {
  exit_snip_mode(window, *state);
}

// The first six numbers are the rectangle and the page's viewport size, the last two the note
// position. All eight are doubles, so the compiler does not notice two that change places.
core::Result<void> complete_snip_selection_command(const shell::AppHandle& app, double x, double y, double width,
                                                   double height, double viewport_width, double viewport_height,
                                                   double note_x, double note_y, bool restore_davore,
                                                   std::optional<commands::PathArg> background_path) {
  // Filled by position: the inner braces hold the rectangle with its viewport, and the remaining
  // values follow in the order of the target's members.
  return complete_snip_selection(app, {{x, y, width, height, viewport_width, viewport_height},
                                       note_x,
                                       note_y,
                                       restore_davore,
                                       commands::path_text(std::move(background_path))});
}

// The background path is optional; capture_screen_to_file_command opens the same window without
// one.
core::Result<void> show_snip_window_command(const shell::AppHandle& app,
                                            std::optional<commands::PathArg> background_path) {
  return show_snip_window(app, commands::path_text(std::move(background_path)));
}

// Returns void, so unlike show_snip_window_command it has no way to hand an error to the page.
void recover_after_snip_command(const shell::AppHandle& app, bool restore_davore,
                                std::optional<commands::PathArg> background_path) {
  recover_after_snip(app, restore_davore, commands::path_text(std::move(background_path)));
}

// Takes no viewport size, unlike the selection commands further down, which need one to scale page
// pixels to picture pixels.
core::Result<std::string> capture_screen_area_command(const shell::AppHandle& app, const shell::Window& window,
                                                      double x, double y, double width, double height) {
  return capture_screen_area(app, window, {x, y, width, height});
}

// Freezes every screen, then lets the snip window take over: the page's answer
// is empty because the snip reports its image by event.
core::Result<std::string> capture_screen_to_file_command(const shell::AppHandle& app,
                                                         const shell::Window& /*window*/) {
  // Must come before the snip window is shown, or that window would be part of the frozen picture.
  // A failed capture returns here and the window is not opened.
  VELMORA_TRY(capture_all_screens_to_cache(app));
  // No background path is passed because the frames now lie in the capture cache of SnipState.
  // crop_snip_selection reads a background file only when it is given no cached capture.
  VELMORA_TRY(show_snip_window(app, std::nullopt));
  return std::string();
}

// The destination is fixed here and not chosen by the page: capture_folder turns it into `media`
// in the chosen result folder, or into the web image cache folder when none is chosen.
core::Result<std::string> capture_screen_area_to_file_command(const shell::AppHandle& app,
                                                              const shell::Window& window, double x, double y,
                                                              double width, double height) {
  return capture_screen_area_to_file(app, CaptureDestination::CaptureFolder, window, {x, y, width, height});
}

core::Result<std::string> capture_screen_area_absolute_to_file_command(const shell::AppHandle& app,
                                                                       const shell::Window& window, double x,
                                                                       double y, double width, double height) {
  return capture_screen_area_absolute_to_file(app, window, {x, y, width, height});
}

// Works on the calling window, while the next handler looks up the snip window itself. The text at
// the end is this command's own name and has to follow it when the command is renamed.
core::Result<std::string> capture_snip_selection_to_file_command(const shell::AppHandle& app,
                                                                 const shell::Window& window, double x, double y,
                                                                 double width, double height, double viewport_width,
                                                                 double viewport_height) {
  return capture_page_selection_to_file(app, window, {x, y, width, height, viewport_width, viewport_height},
                                        "capture_snip_selection_to_file");
}

core::Result<std::string> capture_snip_window_selection_to_file_command(const shell::AppHandle& app, double x,
                                                                        double y, double width, double height,
                                                                        double viewport_width,
                                                                        double viewport_height) {
  // Found by its label and not taken from the caller, so the command does not depend on which
  // window sent it. When the snip window is gone the call fails before anything is captured or
  // written.
  auto snip = app.desktop().window(kSnipWindowLabel);
  if (!snip) return core::fail(std::string(kSnipWindowMissingText));
  return capture_page_selection_to_file(app, *snip, {x, y, width, height, viewport_width, viewport_height},
                                        "capture_snip_window_selection_to_file");
}

// The viewport size says how large the page area was that stood for the whole image. For an image
// 3000 pixels wide and a viewport 1500 wide, x = 100 means pixel column 200. Without `file_name`
// the crop gets a generated .png name; with one, the extension picks the output format.
core::Result<std::string> crop_image_file_to_file_command(const shell::AppHandle& app, const commands::PathArg& path,
                                                          double x, double y, double width, double height,
                                                          double viewport_width, double viewport_height,
                                                          const std::optional<std::string>& file_name) {
  return crop_image_file_to_file(app, path.str(), {x, y, width, height, viewport_width, viewport_height}, file_name);
}

}  // namespace

// Most entries go through the small adapters above, which gather loose page arguments into the
// structures the capture functions take. hide_snip_window and capture_screen are bound directly.
core::Result<void> bind_capture_commands(commands::CommandRegistry& registry) {
  // The braced list is built in full before the loop starts, so every bind call runs even when an
  // earlier one failed. The loop then only looks for the first error in list order.
  for (const core::Result<void>& bound : {
           // Argument names stand in the order of the handler's parameters, after the application
           // handle, window and state, which have no name here. When a handler's parameters are
           // reordered, its names must be reordered with them: `width` and `height` have the same
           // type, so a mix-up still compiles.
           bind<CommandId::enter_snip_mode>(registry, enter_snip_mode_command),
           bind<CommandId::exit_snip_mode>(registry, exit_snip_mode_command),
           bind<CommandId::show_snip_window>(registry, show_snip_window_command, "backgroundPath"),
           bind<CommandId::hide_snip_window>(registry, hide_snip_window),
           bind<CommandId::recover_after_snip>(registry, recover_after_snip_command, "restoreDavore", "backgroundPath"),
           bind<CommandId::complete_snip_selection>(registry, complete_snip_selection_command, "x", "y", "width",
                                                    "height", "viewportWidth", "viewportHeight", "noteX", "noteY",
                                                    "restoreDavore", "backgroundPath"),
           bind<CommandId::capture_screen_area>(registry, capture_screen_area_command, "x", "y", "width", "height"),
           bind<CommandId::capture_screen>(registry, capture_screen),
           bind_blocking<CommandId::capture_screen_to_file>(registry, capture_screen_to_file_command),
           bind_blocking<CommandId::capture_screen_area_to_file>(registry, capture_screen_area_to_file_command, "x",
                                                                 "y", "width", "height"),
           bind_blocking<CommandId::capture_screen_area_absolute_to_file>(
               registry, capture_screen_area_absolute_to_file_command, "x", "y", "width", "height"),
           bind_blocking<CommandId::capture_snip_selection_to_file>(registry, capture_snip_selection_to_file_command,
                                                                    "x", "y", "width", "height", "viewportWidth",
                                                                    "viewportHeight"),
           bind_blocking<CommandId::capture_snip_window_selection_to_file>(
               registry, capture_snip_window_selection_to_file_command, "x", "y", "width", "height",
               "viewportWidth", "viewportHeight"),
           bind_blocking<CommandId::crop_image_file_to_file>(registry, crop_image_file_to_file_command, "path", "x",
                                                             "y", "width", "height", "viewportWidth",
                                                             "viewportHeight", "fileName"),
       }) {
    // Commands bound before or after the failing one are not unbound here.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::capture
