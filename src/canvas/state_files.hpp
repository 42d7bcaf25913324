#pragma once
// The davore's canvas kept as two files in the application-data directory:
// the state (`davore_canvas.json`: items, active canvas id, view) and the
// view alone (`davore_canvas_view.json`). Both are replaced through a
// temporary file, so a load running beside a save reads the old file or the
// new one, never half of one.
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"

namespace velmora::canvas {

inline constexpr std::string_view kCanvasViewFileName = "davore_canvas_view.json";
inline constexpr std::string_view kBlockedSavePrefix = "davore_canvas.empty-save-blocked.";
inline constexpr std::string_view kInvalidViewText = "无效的画布视图参数";

using LastSavedCanvasId = core::Poisonable<std::optional<std::string>>;

// The state to show: the state file with its view merged in when it has
// items, otherwise recovered content, otherwise the file's value ({} when
// there is no file). Never writes.
core::Result<core::Json> load_canvas_state(const library::LibraryEnv& env);

// Writes the state file and remembers its active canvas for view saves. An
// empty save is refused (answering success, the state going to a side file)
// while the legacy canvas has rows in the database or a backup holds items:
// an empty canvas reaching the file by accident would otherwise hide them.
core::Result<void> write_canvas_state(const library::LibraryEnv& env, core::Json state,
                                      LastSavedCanvasId& last_saved);

// Writes a valid view when it belongs to the canvas whose state was saved
// last in this run; any other view is dropped with success.
core::Result<void> write_canvas_view(const library::LibraryEnv& env, const core::Json& view,
                                     LastSavedCanvasId& last_saved);

}  // namespace velmora::canvas
