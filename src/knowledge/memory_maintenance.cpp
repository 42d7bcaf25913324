/*
 * Changes the design memory tables under a shared pattern: open the database, begin a write
 * transaction, check, change, commit, then send the event. Leases carry two counters, the
 * generation of their kind and the revision of their source. Edits and deletions of one record
 * move the source's revision, while clearing or switching a kind moves the generation. An early
 * return leaves before the commit, so the event is sent only for a committed change.
 */
#include "knowledge/memory_maintenance.hpp"

#include "core/text.hpp"
#include "knowledge/memory_store.hpp"
#include "library/design_memory_sources.hpp"
#include "library/storage_mode.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::knowledge {

namespace {

// Counted in Unicode scalars on the content as given, before trimming: 8000 characters plus a
// trailing space are refused.
constexpr std::size_t kMaxContentChars = 8000;

// Immediate takes SQLite's write lock at the start, so no other writer can change a row between
// the check of its revision and the update that relies on it.
core::Result<sqlite::Transaction> begin_write(const sqlite::Connection& db) {
  return sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
}

}  // namespace

core::Result<std::optional<MemoryLease>> acquire_memory_lease(const library::LibraryEnv& env, const std::string& kind,
                                                              const std::string& source_id) {
  using Lease = std::optional<MemoryLease>;
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (!is_memory_kind(kind)) return core::fail(std::string(kUnknownKindText));
  if (!library::is_bounded_source_id(source_id)) return core::fail("记忆来源标识无效");
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  auto state = read_design_memory_switch(*db, kind);
  VELMORA_TRY(state);
  // Only reads have happened so far, so leaving without a commit loses nothing.
  if (!state->enabled) return Lease();
  // OR IGNORE leaves an existing row alone, with its revision and its deleted mark, so asking for
  // a lease does not revive a deleted source.
  auto inserted = db->run("INSERT OR IGNORE INTO design_memory_sources(kind, source_id) VALUES (?1, ?2)", kind, source_id);
  VELMORA_TRY(inserted);
  // Each grant moves the revision, which sets it apart from earlier leases on the same source: at
  // revision 4 the new lease carries 5. A deleted source is not moved.
  auto raised = db->run(
      "UPDATE design_memory_sources SET revision=revision+1 WHERE kind=?1 AND source_id=?2 AND deleted=0", kind,
      source_id);
  VELMORA_TRY(raised);
  // Read back inside the same transaction, so the lease holds the number just written and not one
  // raised by a later grant.
  auto source = read_memory_source_revision(*db, kind, source_id);
  VELMORA_TRY(source);
  VELMORA_TRY(tx->commit());
  if (source->deleted) return Lease();
  return Lease(MemoryLease{kind, source_id, state->generation, source->revision});
}

core::Result<MemoryRecord> correct_memory(const library::LibraryEnv& env, const std::string& id,
                                          std::int64_t expected_revision, const std::string& content) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (core::trim_unicode(content).empty() || core::count_scalars(content) > kMaxContentChars)
    return core::fail("记忆内容为空或超出长度限制");
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  auto record = load_memory_record(*db, id);
  VELMORA_TRY(record);
  if (!*record) return core::fail("记忆已删除，请刷新");
  // The caller passes the revision it last saw. If that was 3 and another edit made it 4, this
  // edit is refused instead of overwriting the newer text.
  if ((*record)->revision != expected_revision) return core::fail("记忆已被其他操作更新，请刷新后重试");
  // The old tags are dropped with the old text. user_corrected=1 also gives the record one extra
  // point when recall ranks it.
  auto updated = db->run(
      "UPDATE design_memory_records SET content=?2, tags_json='[]', user_corrected=1, revision=revision+1, "
      "updated_at=?3 WHERE id=?1",
      id, core::trim_unicode(content), env.now_millis());
  VELMORA_TRY(updated);
  VELMORA_TRY(bump_source_revision(*db, (*record)->kind, (*record)->source_id));
  // Reloaded so that the answer carries the raised revision, which the caller needs for its next
  // edit.
  auto reloaded = load_memory_record(*db, id);
  VELMORA_TRY(reloaded);
  if (!*reloaded) return core::fail("记忆更新失败");
  VELMORA_TRY(tx->commit());
  // Sent after the commit, so a listener that reads at once finds the new text.
  emit_memory_invalidated(env, (*reloaded)->kind, "edit");
  return std::move(**reloaded);
}

core::Result<bool> delete_memory(const library::LibraryEnv& env, const std::string& id,
                                 std::int64_t expected_revision) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  auto record = load_memory_record(*db, id);
  VELMORA_TRY(record);
  if (!*record) return false;
  if ((*record)->revision != expected_revision) return core::fail("记忆已被更新，请刷新后重试");
  // These refer to the loaded copy in `record`, not to the database row, so they stay valid after
  // the DELETE and for the event.
  const std::string& kind = (*record)->kind;
  const std::string& source_id = (*record)->source_id;
  // The tombstone and the deletion share one transaction: a record never disappears without its
  // tombstone.
  auto tombstone = db->run("INSERT OR IGNORE INTO design_memory_tombstones(id, kind, source_id) VALUES (?1, ?2, ?3)",
                           id, kind, source_id);
  VELMORA_TRY(tombstone);
  auto deleted = db->run("DELETE FROM design_memory_records WHERE id=?1", id);
  VELMORA_TRY(deleted);
  VELMORA_TRY(bump_source_revision(*db, kind, source_id));
  VELMORA_TRY(tx->commit());
  emit_memory_invalidated(env, kind, "delete");
  return true;
}

core::Result<std::int64_t> delete_memory_source(const library::LibraryEnv& env, const std::string& kind,
                                                const std::string& source_id) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  auto deleted = library::delete_design_memory_source(*db, kind, source_id);
  VELMORA_TRY(deleted);
  VELMORA_TRY(tx->commit());
  // Goes out whatever number the deletion returned, 0 included.
  emit_memory_invalidated(env, kind, "source-deleted");
  return *deleted;
}

core::Result<std::int64_t> clear_memory_kind(const library::LibraryEnv& env, const std::string& kind) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (!is_memory_kind(kind)) return core::fail(std::string(kUnknownKindText));
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  // The tombstones come first because the SELECT reads the very rows that the next statement
  // deletes.
  auto tombstones = db->run(
      "INSERT OR IGNORE INTO design_memory_tombstones(id, kind, source_id) SELECT id, kind, source_id FROM "
      "design_memory_records WHERE kind=?1",
      kind);
  VELMORA_TRY(tombstones);
  auto deleted = db->run("DELETE FROM design_memory_records WHERE kind=?1", kind);
  VELMORA_TRY(deleted);
  // One step of the kind's generation covers all its sources at once; their own revisions stay,
  // and so does the enabled flag.
  auto voided = db->run("UPDATE design_memory_switches SET generation=generation+1 WHERE kind=?1", kind);
  VELMORA_TRY(voided);
  VELMORA_TRY(tx->commit());
  emit_memory_invalidated(env, kind, "clear");
  return *deleted;
}

core::Result<MemorySettings> set_memory_enabled(const library::LibraryEnv& env, const std::string& kind,
                                                bool enabled) {
  // Only switching this one kind on is refused; switching it off passes this check in either
  // storage mode.
  if (enabled && kind == library::kDavoreImageKind && library::is_json_mode_forced(env))
    return core::fail(
        "当前为兼容 JSON 存储模式；请恢复 SQLite 素材库后再开启抽屉图片记忆。已有记忆不会删除，Chat 设计记忆不受影响。");
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (!is_memory_kind(kind)) return core::fail(std::string(kUnknownKindText));
  auto tx = begin_write(*db);
  VELMORA_TRY(tx);
  // enabled<>?2 limits this to a real change. With generation 7 and the switch on, "on" again
  // leaves 7 and its leases, while "off" makes it 8.
  auto flipped = db->run(
      "UPDATE design_memory_switches SET enabled=?2, generation=generation+1 WHERE kind=?1 AND enabled<>?2", kind,
      enabled);
  VELMORA_TRY(flipped);
  auto settings = read_design_memory_settings(*db);
  VELMORA_TRY(settings);
  VELMORA_TRY(tx->commit());
  emit_memory_invalidated(env, kind, "settings");
  return settings;
}

core::Result<MemorySettings> get_memory_settings(const library::LibraryEnv& env) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  return read_design_memory_settings(*db);
}

}  // namespace velmora::knowledge
