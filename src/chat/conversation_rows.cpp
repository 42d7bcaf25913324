/*
 * Turns list options into one bound SQL query and maps the rows to conversation records. The
 * options are cleaned first, then bound in placeholder order. The list mapper and the
 * single-conversation lookup read the six stored columns through one helper, so the column order
 * of both SELECT texts and the indices in that helper must change together.
 */
#include "chat/conversation_rows.hpp"

#include <algorithm>

#include "chat/row_reading.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace velmora::chat {

namespace {

// The id tie-break gives rows with the same updated_at a fixed order, so consecutive offsets split
// them consistently. The preview is NULL for a conversation without a user message and holds at
// most 2000 characters otherwise.
constexpr std::string_view kSelectList =
    "SELECT id, title, model, created_at, updated_at, archived, "
    "(SELECT substr(content, 1, 2000) FROM chat_messages "
    "WHERE conversation_id = chat_conversations.id AND role = 'user' "
    "ORDER BY created_at ASC, id ASC LIMIT 1) AS first_user_message "
    "FROM chat_conversations WHERE archived = ?1 AND (?2 = '' OR title LIKE ?3 ESCAPE '\\') "
    "ORDER BY updated_at DESC, id DESC LIMIT ?4 OFFSET ?5";

constexpr std::string_view kSelectConversation =
    "SELECT id, title, model, created_at, updated_at, archived FROM chat_conversations WHERE id = ?1";

// The six stored columns; the list adds the preview as column 6.
ChatConversationRecord read_conversation_columns(ColumnReader& read) {
  ChatConversationRecord record;
  record.id = read.text(0);
  record.title = read.text(1);
  record.model = read.text(2);
  record.created_at = read.integer(3);
  record.updated_at = read.integer(4);
  record.archived = read.boolean(5);
  return record;
}

}  // namespace

// Searching for 50%_a gives %50\%\_a%, so the inner signs match only themselves.
std::string literal_like_pattern(std::string_view search) {
  std::string pattern = "%";
  for (const char c : search) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

core::Result<ChatConversationRecord> map_conversation_list_row(const sqlite::Row& row) {
  ColumnReader read(row);
  ChatConversationRecord record = read_conversation_columns(read);
  record.first_user_message = read.optional_text(6);
  return read.result(std::move(record));
}

core::Result<std::vector<ChatConversationRecord>> query_conversation_list(const sqlite::Connection& db,
                                                                          const ChatConversationListOptions& options) {
  const std::string search(core::trim_unicode(options.search.value_or("")));
  // A limit of 0 becomes 1 and 500 becomes 200; SQLite would read a negative LIMIT as no limit at
  // all.
  const std::int64_t limit =
      std::clamp<std::int64_t>(options.limit.value_or(kDefaultConversationPageSize), 1, kMaxConversationPageSize);
  const std::int64_t offset = std::max<std::int64_t>(options.offset.value_or(0), 0);
  auto stmt = db.prepare(kSelectList);
  VELMORA_TRY(stmt);
  // The trimmed text is bound twice: raw as ?2, where an empty one switches the title filter off,
  // and as the pattern ?3.
  VELMORA_TRY(stmt->bind_all(options.archived.value_or(false), search, literal_like_pattern(search), limit, offset));
  return stmt->collect_rows(map_conversation_list_row);
}

core::Result<std::int64_t> count_chat_conversations(const sqlite::Connection& db) {
  return db.query_value<std::int64_t>("SELECT COUNT(*) FROM chat_conversations");
}

core::Result<std::optional<ChatConversationRecord>> read_conversation(const sqlite::Connection& db,
                                                                      std::string_view id) {
  auto stmt = db.prepare(kSelectConversation);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(id));
  return stmt->first_row([](const sqlite::Row& row) {
    ColumnReader read(row);
    return read.result(read_conversation_columns(read));
  });
}

}  // namespace velmora::chat
