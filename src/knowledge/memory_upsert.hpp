#pragma once
// The one way design memories are written: a batch of drafts under the lease
// of their source. Every draft is checked before anything is written; the
// batch is stored only while the lease is still good, never over a record
// the user corrected and never under an id the user deleted.
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "knowledge/memory_records.hpp"
#include "library/library_env.hpp"

namespace velmora::knowledge {

inline constexpr std::size_t kMaxDraftsPerUpsert = 100;

struct MemoryUpsertResult {
  bool accepted = false;
  std::int64_t written = 0;
};

// The message of the first draft that breaks a rule, or nothing.
core::Result<void> validate_memory_drafts(const MemoryLease& lease, const std::vector<MemoryDraft>& drafts);

core::Result<MemoryUpsertResult> upsert_memories(const library::LibraryEnv& env, const MemoryLease& lease,
                                                 const std::vector<MemoryDraft>& drafts);

}  // namespace velmora::knowledge

namespace velmora::core {

template <>
struct JsonRecord<knowledge::MemoryUpsertResult> {
  using R = knowledge::MemoryUpsertResult;
  static constexpr std::string_view name = "MemoryUpsertResult";
  static constexpr auto fields = std::tuple{field("accepted", &R::accepted), field("written", &R::written)};
};

}  // namespace velmora::core
