/*
 * Stores and loads one summary per conversation and rebuilds the list of web sources that goes
 * with it. The sources are not saved with the summary: each load queries the tool calls up to the
 * through message, parses every stored answer it visits and filters the entries. Rows come newest
 * first and share one list, so the size cap keeps the newest sources.
 */
#include "chat/summaries.hpp"

#include <algorithm>

#include "chat/row_reading.hpp"
#include "chat/web_address.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace velmora::chat {

namespace {

constexpr std::string_view kUpsertSummary =
    "INSERT INTO chat_summaries (conversation_id, summary, through_message_id, updated_at) "
    "VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(conversation_id) DO UPDATE SET summary = excluded.summary, "
    "through_message_id = excluded.through_message_id, updated_at = excluded.updated_at";

constexpr std::string_view kSelectSummary =
    "SELECT conversation_id, summary, through_message_id, updated_at FROM chat_summaries WHERE conversation_id = ?1";

// The pair comparison orders by time and then by id, so messages with equal times still split
// cleanly: for a through message (100, 'm5'), a reply at (100, 'm3') counts and one at (100, 'm7')
// does not. A through id that is not in this conversation yields no rows, hence no sources.
constexpr std::string_view kSelectInterruptedSearches =
    "SELECT t.result_json FROM chat_messages b "
    "JOIN chat_messages m ON m.conversation_id=b.conversation_id AND (m.created_at,m.id)<=(b.created_at,b.id) "
    "JOIN chat_tool_calls t ON t.message_id=m.id "
    "WHERE b.conversation_id=?1 AND b.id=?2 AND m.role='assistant' AND m.status IN ('cancelled','error') "
    "AND t.tool_name='web_search' AND t.status='completed' AND t.result_json IS NOT NULL "
    "ORDER BY m.created_at DESC,m.id DESC,t.created_at DESC,t.id DESC";

// A result entry the front end may cite again, or nothing.
std::optional<InterruptedSearchSource> usable_source(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // Both marks are optional: an entry without them passes this test, and just these two exact
  // values rule it out.
  const std::string* read_status = core::json_find_string(entry, "readStatus");
  const std::string* read_note = core::json_find_string(entry, "readNote");
  if ((read_status && *read_status == "discovery_only") || (read_note && *read_note == "no_query_overlap"))
    return std::nullopt;
  const std::string* url = core::json_find_string(entry, "url");
  const std::string* title = core::json_find_string(entry, "title");
  const std::string* content = core::json_find_string(entry, "content");
  if (!url || !title || !content) return std::nullopt;
  const auto trimmed_url = core::trim_unicode(*url);
  const auto trimmed_title = core::trim_unicode(*title);
  const auto trimmed_content = core::trim_unicode(*content);
  // An overlong URL drops the entry, since a shortened address would lead elsewhere, while title
  // and content are merely cut. The URL limit counts bytes, the other two count characters.
  if (trimmed_url.size() > kMaxSourceUrlBytes || trimmed_title.empty() || trimmed_content.empty() ||
      !is_credential_free_web_address(trimmed_url))
    return std::nullopt;
  return InterruptedSearchSource{std::string(core::take_scalars(trimmed_title, kMaxSourceTitleChars)),
                                 std::string(trimmed_url),
                                 std::string(core::take_scalars(trimmed_content, kMaxSourceContentChars))};
}

// Appends the usable entries of one stored search answer; false once the
// list is full.
bool collect_sources(std::string_view result_json, std::vector<InterruptedSearchSource>& sources) {
  auto answer = core::parse_json(result_json);
  // An answer that cannot be parsed or carries an error counts as empty, so one bad row does not
  // stop the scan or fail the summary.
  if (!answer || !answer->is_object()) return true;
  const core::Json* error = core::json_find(*answer, "error");
  const core::Json* results = core::json_find(*answer, "results");
  if ((error && !error->is_null()) || !results || !results->is_array()) return true;
  for (const core::Json& entry : *results) {
    auto source = usable_source(entry);
    // Duplicates are compared in their trimmed and cut form, and skipped ones use up none of the
    // 32 places.
    if (!source || std::find(sources.begin(), sources.end(), *source) != sources.end()) continue;
    sources.push_back(std::move(*source));
    if (sources.size() == kMaxInterruptedSources) return false;
  }
  return true;
}

}  // namespace

core::Result<void> upsert_summary_row(const sqlite::Connection& db, const ChatSummaryRecord& s) {
  auto run = db.run(kUpsertSummary, s.conversation_id, s.summary, s.through_message_id, s.updated_at);
  VELMORA_TRY(run);
  return {};
}

core::Result<std::vector<InterruptedSearchSource>> query_summary_search_sources(const sqlite::Connection& db,
                                                                                const ChatSummaryRecord& summary) {
  std::vector<InterruptedSearchSource> sources;
  if (!summary.through_message_id) return sources;
  auto stmt = db.prepare(kSelectInterruptedSearches);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(summary.conversation_id, *summary.through_message_id));
  auto read = stmt->for_each_row([&](const sqlite::Row& row) -> core::Result<bool> {
    auto result_json = row.text(0);
    VELMORA_TRY(result_json);
    // The answer goes back to the row loop, where false means that no further rows are needed.
    return collect_sources(*result_json, sources);
  });
  VELMORA_TRY(read);
  return sources;
}

core::Result<std::optional<ChatSummaryRecord>> read_chat_summary_row(const sqlite::Connection& db,
                                                                     std::string_view conversation_id) {
  auto stmt = db.prepare(kSelectSummary);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(conversation_id));
  auto summary = stmt->first_row([](const sqlite::Row& row) {
    ColumnReader read(row);
    // Braces evaluate their elements left to right, so the error kept is that of the leftmost bad
    // column. The sources start empty and are filled in below.
    return read.result(ChatSummaryRecord{read.text(0), read.text(1), read.optional_text(2), read.integer(3), {}});
  });
  VELMORA_TRY(summary);
  // No summary is a successful, empty answer, unlike a failed read.
  if (!*summary) return std::optional<ChatSummaryRecord>();
  auto sources = query_summary_search_sources(db, **summary);
  VELMORA_TRY(sources);
  (*summary)->interrupted_search_sources = std::move(*sources);
  return summary;
}

}  // namespace velmora::chat
