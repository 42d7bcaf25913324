/*
 * Stores and loads the attachments and tool calls of a message over a connection the caller
 * provides. Each write is a single upsert and starts no transaction, so a caller that needs
 * several rows to land together must hold one. Reads go through one shared template that binds the
 * message id and hands the rows to the mapper of their table. SELECT column order, mapper indices
 * and record field order have to agree.
 */
#include "chat/message_parts.hpp"

#include "chat/row_reading.hpp"
#include "core/result.hpp"

namespace velmora::chat {

namespace {

// excluded is the row whose insert met the existing id, and its NULLs overwrite stored values too:
// an upsert without a thumbnail clears the old one.
constexpr std::string_view kUpsertAttachment =
    "INSERT INTO chat_attachments (id, message_id, type, path, thumbnail_path, mime_type, metadata_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET path = excluded.path, thumbnail_path = excluded.thumbnail_path, "
    "mime_type = excluded.mime_type, metadata_json = excluded.metadata_json";

constexpr std::string_view kUpsertToolCall =
    "INSERT INTO chat_tool_calls (id, message_id, tool_name, arguments_json, result_json, status, created_at, "
    "completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET arguments_json = excluded.arguments_json, result_json = excluded.result_json, "
    "status = excluded.status, completed_at = excluded.completed_at";

constexpr std::string_view kSelectAttachments =
    "SELECT id, message_id, type, path, thumbnail_path, mime_type, metadata_json, created_at "
    "FROM chat_attachments WHERE message_id = ?1 ORDER BY created_at ASC";

constexpr std::string_view kSelectToolCalls =
    "SELECT id, message_id, tool_name, arguments_json, result_json, status, created_at, completed_at "
    "FROM chat_tool_calls WHERE message_id = ?1 ORDER BY created_at ASC";

// Record appears only in the return type, so callers must name it, while Mapper is deduced from
// the argument.
template <class Record, class Mapper>
core::Result<std::vector<Record>> read_rows(const sqlite::Connection& db, std::string_view query,
                                            std::string_view message_id, Mapper map) {
  auto stmt = db.prepare(query);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(message_id));
  return stmt->collect_rows(map);
}

}  // namespace

core::Result<void> upsert_attachment_row(const sqlite::Connection& db, const ChatAttachmentRecord& a) {
  // Values are bound by position to ?1 through ?8. Several are text, so two swapped arguments
  // could still compile and land in the wrong columns.
  auto run = db.run(kUpsertAttachment, a.id, a.message_id, a.type, a.path.text, commands::path_text(a.thumbnail_path),
                    a.mime_type,
                    a.metadata_json, a.created_at);
  VELMORA_TRY(run);
  return {};
}

core::Result<void> upsert_tool_call_row(const sqlite::Connection& db, const ChatToolCallRecord& c) {
  auto run = db.run(kUpsertToolCall, c.id, c.message_id, c.tool_name, c.arguments_json, c.result_json, c.status,
                    c.created_at, c.completed_at);
  VELMORA_TRY(run);
  // The row count from run is dropped, so the caller cannot tell an insert from an update.
  return {};
}

core::Result<ChatAttachmentRecord> map_attachment_row(const sqlite::Row& row) {
  ColumnReader read(row);
  std::optional<commands::PathArg> thumbnail;
  // Column 4 is wrapped in a PathArg only when it holds text, so a missing thumbnail stays an
  // empty optional rather than becoming an empty path.
  if (auto text = read.optional_text(4)) thumbnail = commands::PathArg{std::move(*text)};
  ChatAttachmentRecord attachment{read.text(0),          read.text(1), read.text(2),    commands::PathArg{read.text(3)},
                                  std::move(thumbnail),  read.optional_text(5), read.optional_text(6), read.integer(7)};
  return read.result(std::move(attachment));
}

core::Result<ChatToolCallRecord> map_tool_call_row(const sqlite::Row& row) {
  ColumnReader read(row);
  // Braces fill the record's fields by position, so moving a field there requires the same change
  // here. result_json (4) and completed_at (7) are read as optional because the upsert may store
  // either as absent.
  ChatToolCallRecord call{read.text(0),          read.text(1), read.text(2),    read.text(3),
                          read.optional_text(4), read.text(5), read.integer(6), read.optional_integer(7)};
  return read.result(std::move(call));
}

core::Result<std::vector<ChatAttachmentRecord>> read_message_attachments(const sqlite::Connection& db,
                                                                         std::string_view message_id) {
  return read_rows<ChatAttachmentRecord>(db, kSelectAttachments, message_id, map_attachment_row);
}

core::Result<std::vector<ChatToolCallRecord>> read_message_tool_calls(const sqlite::Connection& db,
                                                                      std::string_view message_id) {
  return read_rows<ChatToolCallRecord>(db, kSelectToolCalls, message_id, map_tool_call_row);
}

}  // namespace velmora::chat
