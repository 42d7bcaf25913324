#pragma once
// The part of the design memory that the asset library (and later the chat
// store and the Eagle import) call: the design-memory tables, marking a
// source deleted or restored inside the caller's own transaction, and the
// `design-memory-invalidated` notice that follows the caller's commit.
//
// Calling order for a source hook: ensure_design_memory_schema on the
// connection, begin the transaction, make the own change, call the hook in
// that transaction, commit, then notify_design_memory_source_deleted.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

inline constexpr std::string_view kDavoreImageKind = "davore-image";
inline constexpr std::string_view kChatDesignKind = "chat-design";
inline constexpr std::string_view kDesignMemoryInvalidatedEvent = "design-memory-invalidated";

// Creates the four design-memory tables (with the switch rows of both kinds)
// when missing; on a current schema it only reads.
core::Result<void> ensure_design_memory_schema(const sqlite::Connection& db);

// A source id is usable when it is not blank and has at most 512 characters.
bool is_bounded_source_id(std::string_view source_id);

// Marks the source deleted (raising its revision) and deletes its records;
// the number of records deleted.
core::Result<std::int64_t> delete_design_memory_source(const sqlite::Connection& db, std::string_view kind,
                                                       std::string_view source_id);

// Brings a deleted source back (raising its revision); whether one was deleted.
core::Result<bool> restore_design_memory_source(const sqlite::Connection& db, std::string_view kind,
                                                std::string_view source_id);
// The same on statements kept for a loop over many sources.
core::Result<bool> restore_design_memory_source(sqlite::StatementCache& statements, std::string_view kind,
                                                std::string_view source_id);

// Emits `design-memory-invalidated` {kinds: [kind], reason: "source-deleted"}
// for a known kind; does nothing for any other. Never fails.
void notify_design_memory_source_deleted(const LibraryEnv& env, std::string_view kind);

// Emits `design-memory-invalidated` {kinds, reason}; a failure to emit is ignored.
void emit_design_memory_invalidated(const LibraryEnv& env, std::span<const std::string_view> kinds,
                                    std::string_view reason);

}  // namespace velmora::library
