/*
 * Imports loosely typed JSON conversations and their messages into the chat tables. After checking
 * that no conversation is stored, it walks the payload inside one transaction, fills gaps through
 * the member helpers and inserts each conversation before its messages. Later defaults build on
 * earlier ones: updatedAt falls back to the creation time, and message timestamps to that time
 * plus their position. The notification waits for the commit.
 */
#include "chat/legacy_migration.hpp"

#include <limits>

#include "chat/conversation_rows.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/design_memory_sources.hpp"
#include "library/library_database.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::chat {

namespace {

// OR IGNORE makes a repeated id insert 0 rows, which the caller uses to tell a new conversation
// from a repeated one.
constexpr std::string_view kInsertConversation =
    "INSERT OR IGNORE INTO chat_conversations (id, title, model, created_at, updated_at, archived) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 0)";

constexpr std::string_view kInsertMessage =
    "INSERT OR IGNORE INTO chat_messages (id, conversation_id, role, content, status, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The member as a string, or nothing when it is missing or of another type.
std::optional<std::string> string_member(const core::Json& object, std::string_view key) {
  if (const std::string* text = core::json_find_string(object, key)) return *text;
  return std::nullopt;
}

// The member as a whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_member(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value) return std::nullopt;
  // The range is checked before the cast: 9223372036854775808 is one too large and gives nothing
  // instead of turning negative.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// A non-blank default wins and is returned untrimmed. After it come the conversation's model, then
// its provider, then a fixed word; the two members count as found when they are strings, even
// empty ones.
std::string resolve_model(const core::Json& conversation, const std::optional<std::string>& default_model) {
  if (default_model && !core::trim_unicode(*default_model).empty()) return *default_model;
  if (auto model = string_member(conversation, "model")) return *model;
  if (auto provider = string_member(conversation, "provider")) return *provider;
  return "default";
}

core::Result<void> insert_messages(const sqlite::Connection& db, const core::Json& conversation,
                                   const std::string& conversation_id, std::int64_t created_at) {
  const core::Json* messages = core::json_find(conversation, "messages");
  if (!messages || !messages->is_array()) return {};
  std::int64_t index = 0;
  for (const core::Json& message : *messages) {
    // The fallback id comes from the position in the array: the third message of conversation c1
    // becomes legacy-c1-2.
    const std::string id =
        string_member(message, "id").value_or("legacy-" + conversation_id + "-" + std::to_string(index));
    std::string role = string_member(message, "role").value_or("assistant");
    if (role == "agent") role = "assistant";
    const std::string content = string_member(message, "content").value_or("");
    const std::string status = string_member(message, "status").value_or("completed");
    // Wrapping addition: a creation time near the limit must not overflow.
    const auto spread = static_cast<std::int64_t>(static_cast<std::uint64_t>(created_at) + static_cast<std::uint64_t>(index));
    // Messages without a timestamp of their own are spaced by position: created_at 1000 gives
    // 1000, 1001, 1002. Sorting by time then keeps the array order, which the fallback ids would
    // not, as legacy-c1-10 sorts before legacy-c1-2.
    const std::int64_t timestamp = integer_member(message, "timestamp").value_or(spread);
    VELMORA_TRY(db.run(kInsertMessage, id, conversation_id, role, content, status, timestamp));
    ++index;
  }
  return {};
}

}  // namespace

core::Result<std::int64_t> migrate_legacy_chats(const library::LibraryEnv& env,
                                                const LegacyChatMigrationPayload& payload) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  auto existing = count_chat_conversations(*db);
  VELMORA_TRY(existing);
  if (*existing > 0) return 0;
  VELMORA_TRY(library::ensure_design_memory_schema(*db));
  // All of the payload or none of it.
  auto tx = sqlite::Transaction::begin(*db);
  VELMORA_TRY(tx);
  std::int64_t processed = 0;
  bool restored_any = false;
  for (const core::Json& conversation : payload.conversations) {
    const auto raw_id = string_member(conversation, "id");
    // The trimmed id is the one stored and passed to the messages, so c1 with spaces around it and
    // plain c1 are the same conversation.
    const std::string id(core::trim_unicode(raw_id.value_or("")));
    if (id.empty()) continue;
    const std::string title = string_member(conversation, "title").value_or(std::string(kLegacyConversationTitle));
    const std::string model = resolve_model(conversation, payload.default_model);
    const std::int64_t created_at = integer_member(conversation, "createdAt").value_or(env.now_millis());
    const std::int64_t updated_at = integer_member(conversation, "updatedAt").value_or(created_at);
    auto inserted = db->run(kInsertConversation, id, title, model, created_at, updated_at);
    VELMORA_TRY(inserted);
    if (*inserted > 0 && library::is_bounded_source_id(id)) {
      auto restored = library::restore_design_memory_source(*db, library::kChatDesignKind, id);
      VELMORA_TRY(restored);
      // One flag for the whole import leads to at most one notification, however many sources were
      // restored.
      restored_any = restored_any || *restored;
    }
    // A repeated id adds its messages to the conversation stored first.
    VELMORA_TRY(insert_messages(*db, conversation, id, created_at));
    ++processed;
  }
  VELMORA_TRY(tx->commit());
  if (restored_any) library::notify_design_memory_source_deleted(env, library::kChatDesignKind);
  return processed;
}

}  // namespace velmora::chat
