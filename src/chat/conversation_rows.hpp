#pragma once
// Reading `chat_conversations`: the list query with its title search and
// first-user-message preview, the list row mapper and the count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/conversation_records.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat {

inline constexpr std::int64_t kDefaultConversationPageSize = 80;
inline constexpr std::int64_t kMaxConversationPageSize = 200;

struct ChatConversationListOptions {
  std::optional<bool> archived;      // false when absent
  std::optional<std::string> search;  // a literal piece of the title, trimmed
  std::optional<std::int64_t> limit;  // 80 when absent, clamped to 1..200
  std::optional<std::int64_t> offset;  // 0 when absent or below
};

// The search text as a LIKE pattern (ESCAPE '\') that matches it literally
// anywhere: "\", "%" and "_" are escaped, "%" wraps it.
std::string literal_like_pattern(std::string_view search);

// One page of conversations of one archived state, most recently updated
// first (ties by id, descending), each with its first user message.
core::Result<std::vector<ChatConversationRecord>> query_conversation_list(const sqlite::Connection& db,
                                                                          const ChatConversationListOptions& options);

// A row of id, title, model, created_at, updated_at, archived,
// first_user_message; `archived` is true for any value but 0.
core::Result<ChatConversationRecord> map_conversation_list_row(const sqlite::Row& row);

// Every conversation, archived ones included.
core::Result<std::int64_t> count_chat_conversations(const sqlite::Connection& db);

// The conversation row without a preview; nothing when no row has that id.
core::Result<std::optional<ChatConversationRecord>> read_conversation(const sqlite::Connection& db,
                                                                      std::string_view id);

}  // namespace velmora::chat

namespace velmora::core {

template <>
struct JsonRecord<chat::ChatConversationListOptions> {
  using R = chat::ChatConversationListOptions;
  static constexpr std::string_view name = "ChatConversationListOptions";
  static constexpr auto fields = std::tuple{field("archived", &R::archived), field("search", &R::search),
                                            field("limit", &R::limit), field("offset", &R::offset)};
};

}  // namespace velmora::core
