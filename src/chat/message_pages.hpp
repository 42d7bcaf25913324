#pragma once
// Paging a conversation's messages backwards by a keyset cursor (creation
// time, then id), each message with its attachments and tool calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/conversation_records.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat {

inline constexpr std::int64_t kDefaultMessagePageSize = 50;
inline constexpr std::int64_t kMaxMessagePageSize = 100;

struct ChatMessageListOptions {
  std::string conversation_id;
  // Only messages created before this time, or at it with an id below `before_id`.
  std::optional<std::int64_t> before_created_at;
  std::optional<std::string> before_id;
  // Clamped to 1..100; 50 when absent.
  std::optional<std::int64_t> limit;
};

struct ChatMessagePage {
  // Oldest first.
  std::vector<ChatMessageRecord> messages;
  bool has_more = false;
  // The oldest message of the page: the cursor of the next older page.
  std::optional<std::int64_t> next_before_created_at;
  std::optional<std::string> next_before_id;
};

// Reads one page: the newest messages below the cursor, at most the page
// size, each with its attachments and tool calls; any failure fails the page.
core::Result<ChatMessagePage> query_message_page(const sqlite::Connection& db, const ChatMessageListOptions& options);

}  // namespace velmora::chat

namespace velmora::core {

template <>
struct JsonRecord<chat::ChatMessageListOptions> {
  using R = chat::ChatMessageListOptions;
  static constexpr std::string_view name = "ChatMessageListOptions";
  static constexpr auto fields = std::tuple{
      field("conversationId", &R::conversation_id),
      field("beforeCreatedAt", &R::before_created_at),
      field("beforeId", &R::before_id),
      field("limit", &R::limit)};
};

template <>
struct JsonRecord<chat::ChatMessagePage> {
  using R = chat::ChatMessagePage;
  static constexpr std::string_view name = "ChatMessagePage";
  static constexpr auto fields = std::tuple{
      field("messages", &R::messages),
      field("hasMore", &R::has_more),
      field("nextBeforeCreatedAt", &R::next_before_created_at),
      field("nextBeforeId", &R::next_before_id, skip_if_absent)};
};

}  // namespace velmora::core
