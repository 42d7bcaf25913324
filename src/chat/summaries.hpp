#pragma once
// The rolling summary of a conversation (one row of `chat_summaries`) and
// the web pages that searches of interrupted replies had already found,
// which travel with the summary whenever it is read or stored.
#include <optional>
#include <string_view>
#include <vector>

#include "chat/conversation_records.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat {

inline constexpr std::size_t kMaxInterruptedSources = 32;
inline constexpr std::size_t kMaxSourceUrlBytes = 1800;
inline constexpr std::size_t kMaxSourceTitleChars = 240;
inline constexpr std::size_t kMaxSourceContentChars = 480;

// Inserts the summary or replaces every stored field of the existing one.
core::Result<void> upsert_summary_row(const sqlite::Connection& db, const ChatSummaryRecord& summary);

// The conversation's summary with its interrupted search sources; nothing
// when it has none.
core::Result<std::optional<ChatSummaryRecord>> read_chat_summary_row(const sqlite::Connection& db,
                                                                     std::string_view conversation_id);

// The search results of completed `web_search` calls made by assistant
// replies that were cancelled or failed at or before the summary's through
// message, newest first: usable entries only, trimmed and cut, duplicates
// dropped, at most 32. Without a through message there are none.
core::Result<std::vector<InterruptedSearchSource>> query_summary_search_sources(const sqlite::Connection& db,
                                                                                const ChatSummaryRecord& summary);

}  // namespace velmora::chat
