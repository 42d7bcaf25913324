/*
 * Builds a canvas state from what is left elsewhere when the state file offers no items. Backup
 * copies are tried from newest to oldest, and the node rows of the legacy canvas come after them.
 * Both ways measure the items they found and size the surface to hold them with a margin. The
 * result is only returned, not written, and an empty optional means that nothing was found, which
 * is different from an error.
 */
#include "canvas/state_recovery.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "canvas/state_documents.hpp"
#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "library/library_database.hpp"
#include "platform/os_error.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::canvas {

namespace {

namespace fs = std::filesystem;

// Room added right of and below the items of a recovered canvas.
constexpr double kRecoveryMargin = 800.0;
// The smallest surface of a recovered canvas, each way.
constexpr double kMinimumSurface = 20000.0;
// The zoom of a canvas rebuilt from the database: far enough out to see a lot of it.
constexpr double kRebuiltScale = 0.2;

// modified is in Unix milliseconds; 0 stands for a time that could not be read and sorts such a
// file last.
struct BackupFile {
  fs::path path;
  std::uint64_t modified = 0;
};

// The state of one backup file, normalised, when it reads, parses and has items.
std::optional<core::Json> usable_backup_state(const fs::path& path, const platform::KeptFromChildren& kept) {
  auto text = storage::read_utf8_file(path, kept);
  if (!text) return std::nullopt;
  auto state = core::parse_json(*text);
  if (!state) return std::nullopt;
  storage::normalize_item_media_urls(*state);
  if (!state_has_items(*state)) return std::nullopt;
  return std::move(*state);
}

// height goes in before width to keep the keys ascending, since sort_top_level_keys does not reach
// into nested objects.
core::Json surface(double width, double height) {
  core::Json size = core::Json::object();
  size["height"] = height;
  size["width"] = width;
  return size;
}

}  // namespace

ItemBounds measure_items(const core::Json& items) {
  ItemBounds bounds;
  // Infinity lets the first item set left and top whatever its position. An empty list leaves them
  // infinite, so both callers here measure only lists that have items.
  bounds.left = std::numeric_limits<double>::infinity();
  bounds.top = std::numeric_limits<double>::infinity();
  if (!items.is_array()) return bounds;
  for (const core::Json& item : items) {
    // An item that is not an object, or is empty, counts as a box of 1 by 1 at the origin. An item
    // at x 100, y 50 with width 300 and no height gives right 400 and bottom 51.
    double x = 0, y = 0, w = 1, h = 1;
    if (item.is_object() && !item.empty()) {
      x = number_at(item, "x").value_or(0.0);
      y = number_at(item, "y").value_or(0.0);
      // Widths and heights below 1, and NaN, are raised to 1, so each item takes up some room.
      w = std::fmax(number_at(item, "width").value_or(1.0), 1.0);
      h = std::fmax(number_at(item, "height").value_or(1.0), 1.0);
    }
    // fmax and fmin leave a NaN out of the extent.
    bounds.right = std::fmax(bounds.right, x + w);
    bounds.bottom = std::fmax(bounds.bottom, y + h);
    bounds.left = std::fmin(bounds.left, x);
    bounds.top = std::fmin(bounds.top, y);
  }
  return bounds;
}

core::Result<std::optional<core::Json>> recover_canvas_from_backups(const library::LibraryEnv& env) {
  const fs::path backups = env.file(kJsonBackupsFolder);
  std::error_code error;
  // A missing backup folder is normal and means no backups; only a folder that cannot be listed is
  // an error.
  if (!fs::is_directory(backups, error)) return std::optional<core::Json>();

  std::vector<BackupFile> candidates;
  fs::directory_iterator entry(backups, error);
  if (error) return core::fail(platform::os_error_text(error));
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) return core::fail(platform::os_error_text(error));
    fs::path file = entry->path() / kCanvasStateFileName;
    std::error_code file_error;
    // An entry without a state file, or one that cannot be examined, is passed over and does not
    // end the search.
    if (!fs::is_regular_file(file, file_error)) continue;
    const std::uint64_t modified = storage::modified_unix_millis(file).value_or(0);
    candidates.push_back({std::move(file), modified});
  }
  // A directory iterator that reports an error becomes the end iterator, which ends the loop, so a
  // failed step is noticed here.
  if (error) return core::fail(platform::os_error_text(error));
  // Newest first; files with equal times stay in the order the directory listed them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BackupFile& a, const BackupFile& b) { return a.modified > b.modified; });

  // Files are read one at a time, and the first usable one ends the search. A damaged or itemless
  // newer backup gives way to an older one.
  for (const BackupFile& candidate : candidates) {
    auto state = usable_backup_state(candidate.path, env.kept);
    if (!state) continue;
    (*state)["recoveredFrom"] = storage::display_path_string(candidate.path);
    const ItemBounds bounds = measure_items(state->at("items"));
    const core::Json* own_size = core::json_find(*state, "size");
    // A stored size is only ever grown. With width 20000 and items reaching 25000.5, the margin
    // makes 25800.5, rounded up to 25801; with width 3000 and items reaching 1000, it stays 3000.
    const double width = own_size ? number_at(*own_size, "width").value_or(kMinimumSurface) : kMinimumSurface;
    const double height = own_size ? number_at(*own_size, "height").value_or(kMinimumSurface) : kMinimumSurface;
    (*state)["size"] = surface(std::ceil(std::fmax(width, bounds.right + kRecoveryMargin)),
                               std::ceil(std::fmax(height, bounds.bottom + kRecoveryMargin)));
    // recoveredFrom, and size when the backup had none, are new keys, so the order is restored
    // after both are set.
    sort_top_level_keys(*state);
    return state;
  }
  return std::optional<core::Json>();
}

core::Result<std::optional<core::Json>> canvas_state_from_sqlite(const library::LibraryEnv& env) {
  if (!library::library_db_exists(env)) return std::optional<core::Json>();
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  // Soft-deleted nodes count: the point is to find anything at all.
  auto stmt = db->prepare("SELECT metadata_json FROM canvas_nodes WHERE canvas_id = ?1 ORDER BY z_index ASC, created_at ASC");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(kLegacyCanvasId));
  core::Json items = core::Json::array();
  auto read = stmt->for_each_row([&](const sqlite::Row& row) -> core::Result<void> {
    auto text = row.text(0);
    VELMORA_TRY(text);
    auto item = core::parse_json(*text);
    // A node whose JSON does not parse is left out and the rest are kept, while a failure to read
    // the row's text ends the recovery with an error.
    if (!item) return {};
    storage::normalize_item_media_urls(*item);
    items.push_back(std::move(*item));
    return {};
  });
  VELMORA_TRY(read);
  // This must come before measuring: without items, left and top would be infinite and so would
  // the scroll position.
  if (items.empty()) return std::optional<core::Json>();

  const ItemBounds bounds = measure_items(items);
  core::Json scroll = core::Json::object();
  // The scroll position is in zoomed units, so the place less the margin is multiplied by the
  // scale. A left of 3000 gives (3000 - 800) * 0.2 = 440; a left of 500 would fall below zero and
  // gives 0.
  scroll["left"] = std::fmax(bounds.left - kRecoveryMargin, 0.0) * kRebuiltScale;
  scroll["top"] = std::fmax(bounds.top - kRecoveryMargin, 0.0) * kRebuiltScale;
  core::Json state = core::Json::object();
  // The keys are added in ascending order from here on, so no sorting is needed; a new key has to
  // go in at its place.
  state["items"] = std::move(items);
  state["recoveredFrom"] = kRecoveredFromSqlite;
  state["scale"] = kRebuiltScale;
  state["scroll"] = std::move(scroll);
  state["size"] = surface(std::ceil(std::fmax(bounds.right + kRecoveryMargin, kMinimumSurface)),
                          std::ceil(std::fmax(bounds.bottom + kRecoveryMargin, kMinimumSurface)));
  state["updatedAt"] = env.now_millis();
  return std::optional<core::Json>(std::move(state));
}

core::Result<std::optional<core::Json>> recover_canvas_state(const library::LibraryEnv& env) {
  auto from_backup = recover_canvas_from_backups(env);
  // An error from the backups is returned as it is. The database is asked only when the backup
  // search succeeded and found nothing.
  if (!from_backup || *from_backup) return from_backup;
  return canvas_state_from_sqlite(env);
}

}  // namespace velmora::canvas
