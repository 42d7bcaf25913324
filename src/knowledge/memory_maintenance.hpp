#pragma once
// The design memory commands around writing and reading: leases, the user's
// corrections and deletions, removing a source or a whole kind, and the two
// switches. Every write runs in one "BEGIN IMMEDIATE" transaction and moves
// the counters that void leases granted before it; events follow the commit.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "knowledge/memory_records.hpp"
#include "library/library_env.hpp"

namespace velmora::knowledge {

// Nothing while the kind is switched off or the source is deleted.
core::Result<std::optional<MemoryLease>> acquire_memory_lease(const library::LibraryEnv& env, const std::string& kind,
                                                              const std::string& source_id);
core::Result<MemoryRecord> correct_memory(const library::LibraryEnv& env, const std::string& id,
                                          std::int64_t expected_revision, const std::string& content);
// False when no such record exists.
core::Result<bool> delete_memory(const library::LibraryEnv& env, const std::string& id,
                                 std::int64_t expected_revision);
core::Result<std::int64_t> delete_memory_source(const library::LibraryEnv& env, const std::string& kind,
                                                const std::string& source_id);
core::Result<std::int64_t> clear_memory_kind(const library::LibraryEnv& env, const std::string& kind);
core::Result<MemorySettings> set_memory_enabled(const library::LibraryEnv& env, const std::string& kind,
                                                bool enabled);
core::Result<MemorySettings> get_memory_settings(const library::LibraryEnv& env);

}  // namespace velmora::knowledge
