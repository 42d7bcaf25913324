/*
 * Receives images dragged out of web pages and keeps them on one shared board, manager.drags,
 * until the drag is accepted, replaced or cancelled. A large data URL arrives first as numbered
 * chunks in pending_uploads; the start call then takes that upload out, joins it and makes the
 * result the current drag. Each time the board is locked, stale entries are pruned before anything
 * is looked up, and events to the front end go out only after the lock is released.
 */
#include "sources/image_drag_routes.hpp"

#include <array>
#include <numeric>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "sources/bridge_values.hpp"

namespace velmora::sources {
namespace {

// Both text limits count characters, not bytes, since they are applied with
// truncate_optional_chars; longer text is cut, not refused.
constexpr std::size_t kLongestAddress = 8192;
constexpr std::size_t kLongestTitle = 512;
constexpr std::array<std::string_view, 3> kImageKinds = {"url", "blob", "data"};
constexpr std::array<std::string_view, 7> kSourceTypes = {"img",    "lazy",    "blob",      "data",
                                                          "srcset", "picture", "background"};
constexpr std::string_view kDragStartedEvent = "browser-extension-image-drag-started";
constexpr std::string_view kDragCancelledEvent = "browser-extension-image-drag-cancelled";

BridgeReply drag_ok(const std::string& drag_id) { return {200, core::Json{{"ok", true}, {"dragId", drag_id}}}; }

// The result is dropped on purpose: the board has already changed, so an event that fails to
// arrive does not alter the reply.
void emit_drag_event(const shell::AppHandle& app, std::string_view event, const std::string& drag_id) {
  (void)app.emit_to("main", event, core::Json{{"dragId", drag_id}});
}

// Only a missing value takes the fallback. An empty string stays empty and is then refused by the
// list checks in image_drag_started.
std::string lower_or(const std::optional<std::string>& value, std::string_view fallback) {
  return core::ascii_lower(value ? std::string_view(*value) : fallback);
}

// The chunks of a whole upload joined in slot order; nothing while a slot is empty.
std::optional<std::string> assembled(const PendingChunkUpload& upload) {
  std::string text;
  text.reserve(upload.received_bytes);
  for (const auto& chunk : upload.chunks) {
    // A chunk that arrived with no bytes still fills its slot; only a slot never written stops the
    // join.
    if (!chunk) return std::nullopt;
    text += *chunk;
  }
  return text;
}

}  // namespace

// The limit applies to the text as sent, not to the decoded picture. "DATA:image/png;base64,AA"
// passes, while "data:image/png" fails for want of a comma.
bool is_image_data_url(std::string_view text) {
  return text.size() <= kMaxImageUploadBytes && core::starts_with_ignore_ascii_case(text, "data:image/") &&
         text.find(',') != std::string_view::npos;
}

// The comparison is exact, so callers lower-case first, as image_drag_started does; "IMG" would
// not be found.
bool is_known_image_source_type(std::string_view text) { return std::ranges::find(kSourceTypes, text) != kSourceTypes.end(); }

BridgeReply image_drag_chunk(const BridgeMessage& message, BrowserExtensionManager& manager,
                             const shell::AppHandle& app) {
  if (!message.payload) return bridge_error(400, "image_chunk_required");
  const ImageDragMessage& payload = *message.payload;
  const auto drag_id = is_safe_identifier(payload.drag_id);
  if (!drag_id) return bridge_error(400, "invalid_drag_id");
  const auto upload_id = is_safe_identifier(payload.upload_id);
  if (!upload_id) return bridge_error(400, "invalid_upload_id");
  if (!payload.chunk_index) return bridge_error(400, "chunk_index_required");
  if (!payload.total_chunks) return bridge_error(400, "total_chunks_required");
  if (!payload.data_chunk) return bridge_error(400, "data_chunk_required");
  const std::uint64_t index = *payload.chunk_index;
  const std::uint64_t total = *payload.total_chunks;
  // Indexes count from 0, so with 64 chunks the last one accepted is 63. The bounds on total and
  // index must hold before the resize and the slot access below, which rely on them.
  if (total < 1 || total > kMaxChunksPerUpload || index >= total || payload.data_chunk->size() > kMaxChunkBytes) {
    return bridge_error(400, "invalid_image_chunk");
  }

  const std::int64_t now_ms = app.clock().now_unix_millis();
  auto board = manager.drags.lock();
  if (!board) return bridge_error(500, "runtime_unavailable");
  prune_stale_image_drags(**board, now_ms);
  auto& uploads = (*board)->pending_uploads;
  // A chunk of a new drag ends the unfinished uploads of every other drag.
  std::erase_if(uploads, [&](const auto& entry) { return entry.second.drag_id != *drag_id; });
  // A drag carries one image: while one upload of it is arriving, another
  // upload id for it is refused, so a drag holds at most the chunks its
  // upload declared and at most kMaxImageUploadBytes of them.
  if (!uploads.empty() && !uploads.contains(*upload_id)) return bridge_error(400, "image_chunk_mismatch");
  auto [found, created] = uploads.try_emplace(*upload_id);
  PendingChunkUpload& upload = found->second;
  if (created) {
    upload.drag_id = *drag_id;
    upload.chunks.resize(total);
    upload.last_activity_ms = now_ms;
  }
  // The declared total is fixed by the first chunk that arrives; a later chunk naming another
  // total is refused instead of resizing the slots.
  if (upload.drag_id != *drag_id || upload.chunks.size() != total) return bridge_error(400, "image_chunk_mismatch");
  auto& slot = upload.chunks[index];
  // A chunk sent again replaces its slot, so the old size is taken off first: with 500 bytes
  // received, 100 of them in this slot, a new chunk of 120 gives 520.
  const std::uint64_t replaced = slot ? slot->size() : 0;
  const std::uint64_t new_total =
      (upload.received_bytes > replaced ? upload.received_bytes - replaced : 0) + payload.data_chunk->size();
  // The chunk limits alone would let 64 x 409,600 = 26,214,400 bytes through, so the sum is
  // checked too: 40 full chunks fit, the 41st makes 16,793,600 and is refused. The check comes
  // before the slot is written, so a refusal leaves text and count as they were.
  if (new_total > kMaxImageUploadBytes) return bridge_error(400, "image_payload_too_large");
  slot = *payload.data_chunk;
  upload.received_bytes = new_total;
  BridgeReply reply = drag_ok(*drag_id);
  reply.body["chunkIndex"] = index;
  return reply;
}

BridgeReply image_drag_started(const BridgeMessage& message, BrowserExtensionManager& manager,
                               const shell::AppHandle& app) {
  if (!message.payload) return bridge_error(400, "image_payload_required");
  const ImageDragMessage& payload = *message.payload;
  const auto drag_id = is_safe_identifier(payload.drag_id);
  if (!drag_id) return bridge_error(400, "invalid_drag_id");
  if (payload.page_url && !is_http_scheme(*payload.page_url)) return bridge_error(400, "invalid_page_url");
  const std::string kind = lower_or(payload.kind, "url");
  if (std::ranges::find(kImageKinds, kind) == kImageKinds.end()) return bridge_error(400, "invalid_image_kind");
  const std::string source_type = lower_or(payload.source_type, "img");
  if (!is_known_image_source_type(source_type)) return bridge_error(400, "invalid_image_source_type");
  std::optional<std::string> image_url;
  // An address that is not http(s) is dropped without an error here; it matters only for kind
  // "url", which is refused further down when no address remains.
  if (payload.image_url && is_http_scheme(*payload.image_url)) image_url = payload.image_url;

  std::optional<std::string> data_url = payload.data_url;
  if (payload.upload_id) {
    const auto upload_id = is_safe_identifier(payload.upload_id);
    if (!upload_id) return bridge_error(400, "invalid_upload_id");
    // Holds the upload outside the locked block, so that joining up to 16 MiB of text does not
    // keep the board locked.
    std::optional<PendingChunkUpload> upload;
    {
      auto board = manager.drags.lock();
      if (!board) return bridge_error(400, "image_upload_not_found");
      prune_stale_image_drags(**board, app.clock().now_unix_millis());
      // Taking the node out moves the chunks instead of copying them, and uses the upload up: if a
      // later check refuses this start, the chunks must be sent again.
      if (auto node = (*board)->pending_uploads.extract(*upload_id)) upload = std::move(node.mapped());
    }
    if (!upload) return bridge_error(400, "image_upload_not_found");
    // An upload belonging to another drag is answered like one with missing chunks.
    auto joined = upload->drag_id == *drag_id ? assembled(*upload) : std::nullopt;
    if (!joined) return bridge_error(400, "image_upload_incomplete");
    // The joined upload takes precedence over a data URL sent in the message itself.
    data_url = std::move(joined);
  }
  if (kind == "url" && !image_url) return bridge_error(400, "http_image_url_required");
  // Kinds "blob" and "data" have no address the app could fetch, so the picture must have come
  // along, inline or as an upload.
  if (kind != "url" && (!data_url || !is_image_data_url(*data_url))) return bridge_error(400, "image_data_url_required");

  WebImageDrag drag;
  drag.drag_id = *drag_id;
  drag.browser = message.browser;
  drag.extension_id = message.extension_id;
  drag.kind = kind;
  drag.image_url = truncate_optional_chars(image_url, kLongestAddress);
  drag.data_url = std::move(data_url);
  drag.page_url = truncate_optional_chars(payload.page_url, kLongestAddress);
  drag.page_title = truncate_optional_chars(payload.page_title, kLongestTitle);
  drag.image_title = truncate_optional_chars(payload.image_title, kLongestTitle);
  drag.alt = truncate_optional_chars(payload.alt, kLongestTitle);
  if (payload.width) drag.width = *payload.width;
  if (payload.height) drag.height = *payload.height;
  drag.source_type = source_type;

  // Remembers the displaced drag's id, so its cancellation can be sent once the lock is gone.
  std::optional<std::string> replaced;
  {
    const std::int64_t now_ms = app.clock().now_unix_millis();
    auto board = manager.drags.lock();
    if (!board) return bridge_error(500, "runtime_unavailable");
    prune_stale_image_drags(**board, now_ms);
    // A drag accept_current_web_drag has already committed must not become current again. The
    // repeated start still gets a success reply, marked as a duplicate, and no event is sent.
    if ((*board)->committed.contains(*drag_id)) {
      BridgeReply reply = drag_ok(*drag_id);
      reply.body["duplicate"] = true;
      return reply;
    }
    if ((*board)->current) replaced = (*board)->current->drag_id;
    drag.last_activity_ms = now_ms;
    (*board)->current = std::move(drag);
  }
  // The old drag's cancellation goes out before the new start. Announcing the same id again only
  // refreshes the current drag, so no cancellation is sent for it.
  if (replaced && *replaced != *drag_id) emit_drag_event(app, kDragCancelledEvent, *replaced);
  emit_drag_event(app, kDragStartedEvent, *drag_id);
  return drag_ok(*drag_id);
}

BridgeReply image_drag_cancelled(const BridgeMessage& message, BrowserExtensionManager& manager,
                                 const shell::AppHandle& app) {
  if (!message.payload) return bridge_error(400, "drag_id_required");
  const auto drag_id = is_safe_identifier(message.payload->drag_id);
  if (!drag_id) return bridge_error(400, "invalid_drag_id");
  bool cancelled = false;
  // The reply is the same whether the drag was current, only uploading or unknown, and even when
  // the lock fails, so a cancel can be repeated.
  if (auto board = manager.drags.lock()) {
    prune_stale_image_drags(**board, app.clock().now_unix_millis());
    // Chunks of the cancelled drag go as well, or a later start could still pick them up.
    std::erase_if((*board)->pending_uploads, [&](const auto& entry) { return entry.second.drag_id == *drag_id; });
    if ((*board)->current && (*board)->current->drag_id == *drag_id) {
      (*board)->current.reset();
      cancelled = true;
    }
  }
  // Only a drag that had become current was announced, so dropping unfinished uploads alone sends
  // no event.
  if (cancelled) (void)app.emit(kDragCancelledEvent, core::Json{{"dragId", *drag_id}});
  return drag_ok(*drag_id);
}

}  // namespace velmora::sources
