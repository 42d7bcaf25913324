#pragma once
// Finding canvas content when the state file has none: the newest backup of
// the state file that has items, else the nodes the library database holds
// for the legacy canvas "default". A recovered state's surface is grown to
// cover its items, so none lies outside the scrollable area.
#include <optional>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"

namespace velmora::canvas {

// The folder of backup copies, each entry holding its own davore_canvas.json.
inline constexpr std::string_view kJsonBackupsFolder = "json_backups";
inline constexpr std::string_view kCanvasStateFileName = "davore_canvas.json";
// The canvas id of the legacy canvas in `canvas_nodes`.
inline constexpr std::string_view kLegacyCanvasId = "default";
inline constexpr std::string_view kRecoveredFromSqlite = "sqlite_canvas_nodes";

// The extent of a list of items: right and bottom start from 0; left and top
// are the smallest x and y.
struct ItemBounds {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};
ItemBounds measure_items(const core::Json& items);

// The newest backup state with items, its `recoveredFrom` the backup's
// path; nothing when no backup qualifies; the listing's error text when
// `json_backups` cannot be listed.
core::Result<std::optional<core::Json>> recover_canvas_from_backups(const library::LibraryEnv& env);

// A state made of the legacy canvas's node rows (soft-deleted ones too),
// zoomed out and scrolled to them; nothing when there is no database or no
// readable node.
core::Result<std::optional<core::Json>> canvas_state_from_sqlite(const library::LibraryEnv& env);

// The backups first, then the database.
core::Result<std::optional<core::Json>> recover_canvas_state(const library::LibraryEnv& env);

}  // namespace velmora::canvas
