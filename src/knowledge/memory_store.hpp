#pragma once
// The design memory's connection and its small reads and counter moves over
// the tables that src/library creates in `library.db`. Every command opens
// its own connection and drops it when it returns.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "knowledge/memory_records.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::knowledge {

inline constexpr std::string_view kUnknownKindText = "未知的设计记忆类型";

bool is_memory_kind(std::string_view kind);

// open_library_db with the design memory tables ensured; in the forced JSON
// storage mode "davore-image" is switched off (generation raised, "settings"
// event) the first time.
core::Result<sqlite::Connection> open_design_memory_db(const library::LibraryEnv& env);

core::Result<MemorySwitch> read_design_memory_switch(const sqlite::Connection& db, std::string_view kind);
core::Result<MemorySettings> read_design_memory_settings(const sqlite::Connection& db);

struct MemorySourceState {
  std::int64_t revision = 0;
  bool deleted = false;
};
// No row is the error "Query returned no rows".
core::Result<MemorySourceState> read_memory_source_revision(const sqlite::Connection& db, std::string_view kind,
                                                            std::string_view source_id);
core::Result<void> bump_source_revision(const sqlite::Connection& db, std::string_view kind,
                                        std::string_view source_id);
core::Result<std::optional<MemoryRecord>> load_memory_record(const sqlite::Connection& db, std::string_view id);

// Emits `design-memory-invalidated` for one kind.
void emit_memory_invalidated(const library::LibraryEnv& env, std::string_view kind, std::string_view reason);

}  // namespace velmora::knowledge
