/*
 * Opens the library database for the design memory and reads or moves the counters that decide
 * whether a lease still holds: the generation of a kind's switch and the revision of a source. The
 * reads and the bump work on the caller's connection and begin no transaction, so several of them
 * are sure to see one state only when the caller runs them inside one.
 */
#include "knowledge/memory_store.hpp"

#include <string>

#include "library/design_memory_sources.hpp"
#include "library/library_database.hpp"
#include "library/storage_mode.hpp"

namespace velmora::knowledge {

bool is_memory_kind(std::string_view kind) {
  return kind == library::kDavoreImageKind || kind == library::kChatDesignKind;
}

core::Result<sqlite::Connection> open_design_memory_db(const library::LibraryEnv& env) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  VELMORA_TRY(library::ensure_design_memory_schema(*db));
  if (library::is_json_mode_forced(env)) {
    // The enabled<>0 condition makes this a single step: once the switch is off, later opens match
    // no row, so the generation is not raised again and no second event goes out. The raised
    // generation also makes leases taken before it fail in lease_is_current.
    auto changed = db->run(
        "UPDATE design_memory_switches SET enabled=0, generation=generation+1 WHERE kind='davore-image' AND "
        "enabled<>0");
    VELMORA_TRY(changed);
    if (*changed > 0) emit_memory_invalidated(env, library::kDavoreImageKind, "settings");
  }
  return db;
}

// A kind without a row is an error, not a switch that is off.
core::Result<MemorySwitch> read_design_memory_switch(const sqlite::Connection& db, std::string_view kind) {
  auto stmt = db.prepare("SELECT enabled, generation FROM design_memory_switches WHERE kind=?1");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(kind));
  return stmt->single_row([](const sqlite::Row& row) -> core::Result<MemorySwitch> {
    auto enabled = row.integer(0);
    VELMORA_TRY(enabled);
    auto generation = row.integer(1);
    VELMORA_TRY(generation);
    return MemorySwitch{*enabled != 0, *generation};
  });
}

core::Result<MemorySettings> read_design_memory_settings(const sqlite::Connection& db) {
  auto davore = read_design_memory_switch(db, library::kDavoreImageKind);
  VELMORA_TRY(davore);
  auto chat = read_design_memory_switch(db, library::kChatDesignKind);
  VELMORA_TRY(chat);
  return MemorySettings{*davore, *chat};
}

core::Result<MemorySourceState> read_memory_source_revision(const sqlite::Connection& db, std::string_view kind,
                                                            std::string_view source_id) {
  auto stmt = db.prepare("SELECT revision, deleted FROM design_memory_sources WHERE kind=?1 AND source_id=?2");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(kind, source_id));
  return stmt->single_row([](const sqlite::Row& row) -> core::Result<MemorySourceState> {
    auto revision = row.integer(0);
    VELMORA_TRY(revision);
    auto deleted = row.integer(1);
    VELMORA_TRY(deleted);
    return MemorySourceState{*revision, *deleted != 0};
  });
}

// Moves a source from, say, revision 7 to 8, so a lease that holds 7 no longer matches. A source
// without a row changes nothing and still counts as success.
core::Result<void> bump_source_revision(const sqlite::Connection& db, std::string_view kind,
                                        std::string_view source_id) {
  auto changed =
      db.run("UPDATE design_memory_sources SET revision=revision+1 WHERE kind=?1 AND source_id=?2", kind, source_id);
  VELMORA_TRY(changed);
  return {};
}

core::Result<std::optional<MemoryRecord>> load_memory_record(const sqlite::Connection& db, std::string_view id) {
  auto stmt = db.prepare("SELECT " + std::string(kMemoryRecordColumns) + " FROM design_memory_records WHERE id=?1");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(id));
  return stmt->first_row(memory_record_from_row);
}

void emit_memory_invalidated(const library::LibraryEnv& env, std::string_view kind, std::string_view reason) {
  const std::string_view kinds[] = {kind};
  library::emit_design_memory_invalidated(env, kinds, reason);
}

}  // namespace velmora::knowledge
