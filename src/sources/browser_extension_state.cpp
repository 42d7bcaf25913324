/*
 * Ages out entries of the drag board and turns a drag into JSON. Pruning changes the board in
 * place and takes the time from the caller, so one call judges all entries by the same moment.
 * Drags and uploads are aged in milliseconds, committed ids in whole seconds.
 */
#include "sources/browser_extension_state.hpp"



namespace velmora::sources {
namespace {

// A time later than now counts as no age at all.
bool is_stale(std::int64_t last_activity_ms, std::int64_t now_ms) {
  // Strictly greater: an entry idle for exactly 30000 ms stays, and one idle for 30001 ms goes.
  return now_ms - last_activity_ms > kStaleImageDragMs;
}

core::Json optional_text(const std::optional<std::string>& value) {
  // An absent value becomes an explicit null, so the member is still present in the object.
  return value ? core::Json(*value) : core::Json(nullptr);
}

core::Json optional_number(const std::optional<std::int64_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

void prune_stale_image_drags(ImageDragBoard& board, std::int64_t now_ms) {
  if (board.current && is_stale(board.current->last_activity_ms, now_ms)) board.current.reset();
  std::erase_if(board.pending_uploads,
                [now_ms](const auto& entry) { return is_stale(entry.second.last_activity_ms, now_ms); });
  const std::uint64_t now = unix_seconds(now_ms);
  std::erase_if(board.committed, [now](const auto& entry) {
    // The first test guards the unsigned subtraction: an id stamped later than now would wrap to a
    // huge age and be dropped. An id accepted at second 1000 stays through 1120 and goes at 1121.
    return now > entry.second && now - entry.second > kCommittedDragMemorySeconds;
  });
}

std::uint64_t unix_seconds(std::int64_t unix_millis) {
  return unix_millis > 0 ? static_cast<std::uint64_t>(unix_millis / 1000) : 0;
}

core::Json web_image_drag_json(const WebImageDrag& drag) {
  core::Json json = core::Json::object();
  json["dragId"] = drag.drag_id;
  json["browser"] = std::string(browser_name(drag.browser));
  json["extensionId"] = drag.extension_id;
  json["kind"] = drag.kind;
  json["imageUrl"] = optional_text(drag.image_url);
  json["dataUrl"] = optional_text(drag.data_url);
  json["localPath"] = optional_text(drag.local_path);
  json["pageUrl"] = optional_text(drag.page_url);
  json["pageTitle"] = optional_text(drag.page_title);
  json["imageTitle"] = optional_text(drag.image_title);
  json["alt"] = optional_text(drag.alt);
  json["width"] = optional_number(drag.width);
  json["height"] = optional_number(drag.height);
  json["sourceType"] = drag.source_type;
  return json;
}

}  // namespace velmora::sources
