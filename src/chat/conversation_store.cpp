/*
 * Opens the library database for each operation and keeps a conversation row in step with its
 * design memory source. Writes first ensure the design memory schema, then change row and source
 * inside one transaction, and notify only once the commit has succeeded. Deleting also removes a
 * folder on disk, which no transaction covers, so that step comes last.
 */
#include "chat/chat_store.hpp"

#include <system_error>

#include "core/result.hpp"
#include "library/design_memory_sources.hpp"
#include "library/library_database.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::chat {

namespace {

// created_at is missing from the update, so an existing row keeps it. MAX stops updated_at from
// moving back: stored 200 and incoming 150 leaves 200, though title, model and archived still take
// the incoming values.
constexpr std::string_view kUpsertConversation =
    "INSERT INTO chat_conversations (id, title, model, created_at, updated_at, archived) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, model = excluded.model, "
    "updated_at = MAX(chat_conversations.updated_at, excluded.updated_at), archived = excluded.archived";

constexpr std::string_view kDeleteConversation = "DELETE FROM chat_conversations WHERE id = ?1";

constexpr std::string_view kTurnReviewCleanupFailedText = "清理本轮文件变更记录时出错：";

}  // namespace

core::Result<void> upsert_conversation(const library::LibraryEnv& env, const ChatConversationRecord& c) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  if (auto schema = library::ensure_design_memory_schema(*db); !schema) return schema;
  auto tx = sqlite::Transaction::begin(*db);
  VELMORA_TRY(tx);
  VELMORA_TRY(db->run(kUpsertConversation, c.id, c.title, c.model, c.created_at, c.updated_at, c.archived));
  bool restored = false;
  // An id the design memory cannot key is stored all the same, without a source.
  if (library::is_bounded_source_id(c.id)) {
    auto restore = library::restore_design_memory_source(*db, library::kChatDesignKind, c.id);
    VELMORA_TRY(restore);
    restored = *restore;
  }
  // Notifying before this point could announce a change that was never committed.
  if (auto committed = tx->commit(); !committed) return committed;
  if (restored) library::notify_design_memory_source_deleted(env, library::kChatDesignKind);
  return {};
}

core::Result<std::vector<ChatConversationRecord>> list_conversations(const library::LibraryEnv& env,
                                                                     const ChatConversationListOptions& options) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return query_conversation_list(*db, options);
}

core::Result<std::int64_t> conversation_count(const library::LibraryEnv& env) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return count_chat_conversations(*db);
}

core::Result<bool> delete_conversation(const library::LibraryEnv& env, std::string_view id,
                                       const std::filesystem::path& turn_review_dir) {
  // Declared outside the block because the database handle and the transaction end with it, before
  // the folder is removed.
  bool deleted = false;
  {
    auto db = library::open_library_db(env);
    VELMORA_TRY(db);
    VELMORA_TRY(library::ensure_design_memory_schema(*db));
    auto tx = sqlite::Transaction::begin(*db);
    VELMORA_TRY(tx);
    // The foreign keys remove messages, their attachments and tool calls, and the summary.
    auto removed = db->run(kDeleteConversation, id);
    VELMORA_TRY(removed);
    // An unknown id removes 0 rows; the call still commits and goes on to the folder, but skips
    // the source and the notification.
    deleted = *removed > 0;
    if (deleted && library::is_bounded_source_id(id)) {
      auto invalidated = library::delete_design_memory_source(*db, library::kChatDesignKind, id);
      VELMORA_TRY(invalidated);
    }
    VELMORA_TRY(tx->commit());
    if (deleted) library::notify_design_memory_source_deleted(env, library::kChatDesignKind);
  }
  // Also without a row: a review folder may outlive its conversation, and a
  // second call retries a removal that failed before.
  std::error_code error;
  // A folder that does not exist is no error for remove_all, and the error_code overload reports
  // failures without a filesystem exception.
  std::filesystem::remove_all(turn_review_dir, error);
  // The database change is already committed here, so a repeated call that clears the folder
  // returns false.
  if (error) return core::fail(std::string(kTurnReviewCleanupFailedText) + error.message());
  return deleted;
}

}  // namespace velmora::chat
