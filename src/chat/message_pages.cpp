/*
 * Reads one page of a conversation's messages from newest to oldest, adds the attachments and tool
 * calls of each, and returns the page turned round. An extra row decides has_more and is dropped
 * before the parts are loaded, which saves its two queries. The next cursor is the front of the
 * turned list, so cutting, reversing and reading the front must stay in this order.
 */
#include "chat/message_pages.hpp"

#include <algorithm>
#include <limits>

#include "chat/message_parts.hpp"
#include "chat/message_rows.hpp"
#include "core/result.hpp"

namespace velmora::chat {

namespace {

// With a cursor of time 100 and id m5, rows at 99 match, and at 100 only ids below m5. Without an
// id, time 100 is left out entirely.
constexpr std::string_view kSelectPage =
    "SELECT id, conversation_id, role, content, status, created_at, metadata_json FROM chat_messages "
    "WHERE conversation_id = ?1 AND (created_at < ?2 OR (?4 IS NOT NULL AND created_at = ?2 AND id < ?4)) "
    "ORDER BY created_at DESC, id DESC LIMIT ?3";

std::int64_t page_size(const std::optional<std::int64_t>& limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, kMaxMessagePageSize) : kDefaultMessagePageSize;
}

}  // namespace

core::Result<ChatMessagePage> query_message_page(const sqlite::Connection& db, const ChatMessageListOptions& options) {
  const std::int64_t size = page_size(options.limit);
  const std::int64_t bound = options.before_created_at.value_or(std::numeric_limits<std::int64_t>::max());
  auto stmt = db.prepare(kSelectPage);
  VELMORA_TRY(stmt);
  // One row beyond the page tells whether older messages remain.
  VELMORA_TRY(stmt->bind_all(options.conversation_id, bound, size + 1, options.before_id));
  auto messages = stmt->collect_rows(map_message_row);
  VELMORA_TRY(messages);
  ChatMessagePage page;
  page.messages = std::move(*messages);
  if (std::cmp_greater(page.messages.size(), size)) {
    // Rows arrive newest first, so the one cut is the oldest: row 51 for a size of 50.
    page.messages.resize(static_cast<std::size_t>(size));
    page.has_more = true;
  }
  for (auto& message : page.messages) {
    auto attachments = read_message_attachments(db, message.id);
    VELMORA_TRY(attachments);
    message.attachments = std::move(*attachments);
    auto calls = read_message_tool_calls(db, message.id);
    VELMORA_TRY(calls);
    message.tool_calls = std::move(*calls);
  }
  std::reverse(page.messages.begin(), page.messages.end());
  if (!page.messages.empty()) {
    page.next_before_created_at = page.messages.front().created_at;
    page.next_before_id = page.messages.front().id;
  }
  return page;
}

}  // namespace velmora::chat
