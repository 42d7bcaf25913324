/*
 * Checks a batch of drafts against its lease and writes it in one transaction. Shape and length
 * rules run first and need no database state; the lease is then compared with the stored switch
 * and source under the write lock, and only after that are rows written. A broken rule is an
 * error, while an outdated lease is a normal result with accepted=false.
 */
#include "knowledge/memory_upsert.hpp"

#include <optional>

#include "core/text.hpp"
#include "knowledge/memory_store.hpp"
#include "library/design_memory_sources.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::string_view kTooLongText = "记忆内容为空或超出安全长度限制";

// Not blank, and at most `limit` characters of the text as sent.
bool bounded(std::string_view text, std::size_t limit) {
  // Blankness is judged on the trimmed text but length on the untrimmed one, so 80 letters and a
  // trailing space fail a limit of 80. The count is in characters, not bytes: 240 Chinese
  // characters pass a limit of 240 though they take 720 bytes in UTF-8.
  return !core::trim_unicode(text).empty() && core::count_scalars(text) <= limit;
}

bool bounded_list(const std::vector<std::string>& items, std::size_t count, std::size_t limit) {
  if (items.size() > count) return false;
  for (const std::string& item : items)
    if (!bounded(item, limit)) return false;
  return true;
}

// Absent passes, but present and blank fails.
bool bounded_optional(const std::optional<std::string>& text, std::size_t limit) {
  return !text || bounded(*text, limit);
}

core::Result<void> validate_draft(const MemoryLease& lease, const MemoryDraft& draft) {
  if (draft.kind != lease.kind || draft.source_id != lease.source_id) return core::fail("记忆来源与写入令牌不一致");
  const MemoryAttribution& origin = draft.attribution;
  if (!bounded(draft.id, 1024) || !bounded(draft.title, 240) || !bounded(draft.content, 8000) ||
      !bounded(origin.label, 240) || !bounded_list(draft.tags, 40, 80) ||
      (origin.message_ids && !bounded_list(*origin.message_ids, 64, 512)) ||
      !bounded_optional(origin.through_message_id, 512) || !bounded_optional(origin.analyzed_at, 80))
    return core::fail(std::string(kTooLongText));
  // The project id goes with the scope: required for a project memory, forbidden for a long-term
  // one.
  if (draft.scope == kProjectScope) {
    if (!draft.project_id || !bounded(*draft.project_id, 512)) return core::fail("项目记忆需要项目标识");
  } else if (draft.scope == kLongTermScope) {
    if (draft.project_id) return core::fail("长期记忆不能绑定项目");
  } else {
    return core::fail("记忆范围无效");
  }
  // Any kind other than davore-image falls into the chat rules here; upsert_memories has refused
  // unknown kinds before. A chat draft with conversation-summary evidence passes only in project
  // scope, one with explicit-user-statement evidence in either scope.
  if (lease.kind == library::kDavoreImageKind) {
    if (draft.evidence != kAnalyzedImageEvidence) return core::fail("记忆证据类型不匹配");
  } else if (draft.evidence == kConversationSummaryEvidence) {
    if (draft.scope != kProjectScope) return core::fail("对话摘要不能自动成为长期偏好");
  } else if (draft.evidence != kUserStatementEvidence) {
    return core::fail("记忆证据类型不匹配");
  }
  return {};
}

// Both counters must be equal to the lease's, not merely at least as high. With a lease of
// generation 3 and source revision 7, switching the kind off or a bump of the source to 8 gives
// false.
core::Result<bool> lease_is_current(const sqlite::Connection& db, const MemoryLease& lease) {
  auto state = read_design_memory_switch(db, lease.kind);
  VELMORA_TRY(state);
  if (!state->enabled || state->generation != lease.generation) return false;
  auto source = read_memory_source_revision(db, lease.kind, lease.source_id);
  if (!source) {
    // A source without a row means the lease is outdated, not that the read failed; other errors
    // go on to the caller.
    if (source.error() == sqlite::kNoRowsText) return false;
    return core::fail(std::move(source.error()));
  }
  return !source->deleted && source->revision == lease.source_revision;
}

// Inserts the draft, or rewrites the row of the same id when it belongs to
// the same kind, source, scope, evidence and project, was never corrected by
// the user and differs in its text.
constexpr std::string_view kWriteDraft = R"sql(
INSERT INTO design_memory_records
  (id, kind, source_id, scope, project_id, title, content, tags_json, evidence, attribution_json, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)
ON CONFLICT(id) DO UPDATE SET
  title=excluded.title, content=excluded.content, tags_json=excluded.tags_json,
  attribution_json=excluded.attribution_json, revision=revision+1, updated_at=excluded.updated_at
WHERE user_corrected=0 AND kind=excluded.kind AND source_id=excluded.source_id AND scope=excluded.scope
  AND evidence=excluded.evidence AND project_id IS excluded.project_id
  AND (content<>excluded.content OR title<>excluded.title OR tags_json<>excluded.tags_json
       OR attribution_json<>excluded.attribution_json)
)sql";

}  // namespace

core::Result<void> validate_memory_drafts(const MemoryLease& lease, const std::vector<MemoryDraft>& drafts) {
  for (const MemoryDraft& draft : drafts)
    if (auto valid = validate_draft(lease, draft); !valid) return valid;
  return {};
}

core::Result<MemoryUpsertResult> upsert_memories(const library::LibraryEnv& env, const MemoryLease& lease,
                                                 const std::vector<MemoryDraft>& drafts) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (!is_memory_kind(lease.kind)) return core::fail(std::string(kUnknownKindText));
  if (drafts.size() > kMaxDraftsPerUpsert)
    return core::fail("一次最多同步 " + std::to_string(kMaxDraftsPerUpsert) + " 条记忆");
  VELMORA_TRY(validate_memory_drafts(lease, drafts));

  // Immediate takes the write lock before the lease is read, so no other connection can change the
  // switch or the source between the check and the commit.
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  auto current = lease_is_current(*db, lease);
  VELMORA_TRY(current);
  if (!*current) return MemoryUpsertResult{false, 0};

  // EXISTS yields one row, 0 or 1, even for an unknown id, so single_row has a row to read.
  auto tombstoned = db->prepare("SELECT EXISTS(SELECT 1 FROM design_memory_tombstones WHERE id=?1)");
  VELMORA_TRY(tombstoned);
  auto write = db->prepare(kWriteDraft);
  VELMORA_TRY(write);
  std::int64_t written = 0;
  for (const MemoryDraft& draft : drafts) {
    VELMORA_TRY(tombstoned->bind_all(draft.id));
    auto gone = tombstoned->single_row([](const sqlite::Row& row) { return row.integer(0); });
    VELMORA_TRY(gone);
    VELMORA_TRY(tombstoned->reset());
    // A deleted id is skipped without an error, and the rest of the batch goes on.
    if (*gone != 0) continue;
    VELMORA_TRY(write->bind_all(draft.id, draft.kind, draft.source_id, draft.scope, draft.project_id, draft.title,
                                draft.content, tags_json_text(draft.tags), draft.evidence,
                                attribution_json_text(draft.attribution), env.now_millis()));
    auto changed = write->execute();
    VELMORA_TRY(changed);
    VELMORA_TRY(write->reset());
    // A conflict that the statement's WHERE turns down adds 0. Five new drafts of which one is
    // tombstoned give 4; sending them again unchanged gives 0, still with accepted=true.
    written += *changed;
  }
  VELMORA_TRY(tx->commit());
  return MemoryUpsertResult{true, written};
}

}  // namespace velmora::knowledge
