#pragma once
// Local files out of the application: dragged out through the desktop's
// drag and drop, put on the desktop clipboard as a file list, and the
// clipboard's file list read back for the chat's paste.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arm.hpp"
#include "commands/later_answer.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::drop {

// The existing paths named by `texts` (paths or file: and asset addresses),
// canonical; "no existing files to drag or copy" when none exists.
core::Result<std::vector<std::filesystem::path>> collect_existing_drag_paths(const std::vector<std::string>& texts);

// The file: address of a local path, and the file list as the desktop's
// clipboard holds it, and back: the paths of its file: lines, in order,
// without repeats.
std::string file_uri(const std::filesystem::path& path);
std::string build_uri_list(const std::vector<std::filesystem::path>& paths);
std::vector<std::filesystem::path> read_uri_list_paths(std::string_view uri_list);

// Screen pixels, edges included: left, top, right, bottom.
struct DragHomeRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const DragHomeRect&) const = default;
};

// The desktop's drag and drop, managed by the application when it runs on a
// display. `start` drags `paths` out of window `window` and returns at once,
// the drag going on while the user holds the button; `ended` runs once when
// it has ended, on any thread and never inside `start`'s caller's wait:
// dropped and cancelled alike succeed. A drag that left `home` (when given)
// and comes back into it is cancelled.
using DragEnded = std::function<void(core::Result<void> outcome)>;
struct DesktopDragSource {
  std::function<void(const std::string& window, const std::vector<std::filesystem::path>& paths,
                     std::optional<DragHomeRect> home, DragEnded ended)>
      start;
};

inline constexpr std::string_view kDraggingUnavailableText =
    "dragging is not available: there is no display to drag on";

// The rectangle of the davore window (label "main"), sums saturating; none
// without that window or its geometry.
std::optional<DragHomeRect> davore_home_rect(const shell::AppHandle& app);

// The commands. start_file_drag answers when the drag has ended; the event
// loop serves other calls meanwhile.
core::Result<void> start_file_drag(const commands::Arm& arm, commands::LaterAnswer answer,
                                   const std::vector<std::string>& paths);
core::Result<void> copy_files_to_clipboard(const shell::AppHandle& app, const std::vector<std::string>& paths);
core::Result<std::vector<std::string>> read_clipboard_file_paths(const shell::AppHandle& app);

}  // namespace velmora::drop
