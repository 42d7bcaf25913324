/*
 * Loads and saves the canvas state and its separate view file. Loading turns to recovered content
 * when the state is missing or has no items, and merges the view only into a state that has some.
 * Saving a state records its canvas id in LastSavedCanvasId, and saving a view reads that id under
 * the same lock, so the state has to be saved before views of its canvas are accepted.
 */
#include "canvas/state_files.hpp"

#include <filesystem>
#include <system_error>

#include "canvas/state_documents.hpp"
#include "canvas/state_recovery.hpp"
#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "library/library_database.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::canvas {

namespace {

namespace fs = std::filesystem;

// A file that cannot be read or parsed counts as absent, so a damaged view file does not stop the
// state from loading.
std::optional<core::Json> read_json_file(const fs::path& path, const platform::KeptFromChildren& kept) {
  auto text = storage::read_utf8_file(path, kept);
  if (!text) return std::nullopt;
  auto value = core::parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Whether the legacy canvas has any node row, soft-deleted ones included.
// A database that cannot be opened or counted protects nothing.
bool legacy_canvas_has_rows(const library::LibraryEnv& env) {
  if (!library::library_db_exists(env)) return false;
  auto db = library::open_library_db(env);
  if (!db) return false;
  auto count = db->query_value<std::int64_t>("SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = ?1", kLegacyCanvasId);
  return count && *count > 0;
}

// The database is asked first, and the backups are searched only when it has no rows. Backups that
// cannot be listed count as none, so the save then goes through.
bool empty_save_would_hide_content(const library::LibraryEnv& env) {
  if (legacy_canvas_has_rows(env)) return true;
  auto backup = recover_canvas_from_backups(env);
  return backup && backup->has_value();
}

}  // namespace

core::Result<core::Json> load_canvas_state(const library::LibraryEnv& env) {
  const fs::path path = env.file(kCanvasStateFileName);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A failed status call leads to recovery as well, not only a file known to be missing.
  if (error || status.type() == fs::file_type::not_found) {
    auto recovered = recover_canvas_state(env);
    VELMORA_TRY(recovered);
    return recovered->value_or(core::Json::object());
  }

  auto text = storage::read_utf8_file(path, env.kept);
  // An unreadable file is taken as an empty object, which has no items and so leads to the
  // recovery below. Text that reads but does not parse fails the load instead.
  auto state = core::parse_json(text ? std::string_view(*text) : std::string_view("{}"));
  VELMORA_TRY(state);
  storage::normalize_item_media_urls(*state);
  if (state_has_items(*state)) {
    // The answer of the merge is not needed: an invalid or older view, or one of another canvas,
    // leaves the state as it was.
    if (auto view = read_json_file(env.file(kCanvasViewFileName), env.kept)) merge_canvas_view(*state, *view);
    return std::move(*state);
  }

  auto recovered = recover_canvas_state(env);
  VELMORA_TRY(recovered);
  if (*recovered) return std::move(**recovered);
  // Nothing was recovered, so the state without items goes back with whatever other keys it has.
  return std::move(*state);
}

core::Result<void> write_canvas_state(const library::LibraryEnv& env, core::Json state,
                                      LastSavedCanvasId& last_saved) {
  storage::normalize_item_media_urls(state);
  if (!state_has_items(state) && empty_save_would_hide_content(env)) {
    // Kept aside so that a deliberate clearing is not lost either; a failure
    // to keep it changes nothing for the caller.
    const std::string side_file =
        std::string(kBlockedSavePrefix) + std::to_string(env.now_millis()) + ".json";
    (void)storage::write_json_atomically(env.file(side_file), state, env.kept, env.time_source());
    // Leaves before last_saved is touched, so view saves still go by the state that was last
    // written.
    return {};
  }

  if (auto written = storage::write_json_atomically(env.file(kCanvasStateFileName), state, env.kept, env.time_source());
      !written)
    return written;
  // The id is recorded only after the file was written. A state without a string id clears the
  // remembered one.
  auto guard = last_saved.lock();
  VELMORA_TRY(guard);
  const core::Json* id = core::json_find(state, "activeCanvasId");
  **guard = id && id->is_string() ? std::optional<std::string>(id->get<std::string>()) : std::nullopt;
  return {};
}

core::Result<void> write_canvas_view(const library::LibraryEnv& env, const core::Json& view,
                                     LastSavedCanvasId& last_saved) {
  // Held across the write, so a view never lands for a canvas whose state
  // was replaced meanwhile.
  auto guard = last_saved.lock();
  VELMORA_TRY(guard);
  const std::optional<std::string>& last_canvas = **guard;
  const core::Json* id = core::json_find(view, "activeCanvasId");
  const bool view_has_id = id && id->is_string();
  // With canvas a remembered, only a view naming a is written. With no canvas remembered, only a
  // view without a string id is.
  const bool belongs = last_canvas ? view_has_id && id->get_ref<const std::string&>() == *last_canvas : !view_has_id;
  if (!belongs) return {};
  return storage::write_json_atomically(env.file(kCanvasViewFileName), view, env.kept, env.time_source());
}

}  // namespace velmora::canvas
