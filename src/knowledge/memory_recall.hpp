#pragma once
// The two reads of the design memory: the few memories that share words with
// a prompt (recall) and the user's paged, filtered view of all of them
// (list). Neither takes the write lock: recall reads in one deferred
// transaction, list in one statement.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "knowledge/memory_records.hpp"
#include "library/library_env.hpp"

namespace velmora::knowledge {

struct MemoryQuery {
  std::string query;
  std::optional<bool> include_related_summaries;
  std::optional<std::string> project_id;
  std::optional<std::string> exclude_source_id;
  std::optional<std::uint64_t> limit;
};

struct MemoryListFilter {
  std::optional<std::string> query;
  std::optional<std::string> scope;
};

struct MemoryRecallResult {
  MemorySettings settings;
  std::vector<MemoryRecord> records;
};

struct MemoryListResult {
  std::vector<MemoryRecord> records;
  bool has_more = false;
};

// At most 24 distinct terms of the first 800 characters: lower-case ASCII
// words of two characters or more and pairs of neighbouring ideographs,
// without the stop words.
std::vector<std::string> recall_terms_of(std::string_view query);

core::Result<MemoryRecallResult> recall_memories(const library::LibraryEnv& env, const MemoryQuery& query);

// Recall and list read the whole store (100,000 memories take most of a
// second), so their commands run on the design memory's strand, never on
// the event loop. When the application manages one, `before_read` runs
// first on that thread: a test holds a read in place with it.
struct MemoryReadHook {
  std::function<void()> before_read;
};

core::Result<MemoryListResult> list_memories(const library::LibraryEnv& env, const std::optional<std::string>& kind,
                                             std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit,
                                             const std::optional<MemoryListFilter>& filter);

}  // namespace velmora::knowledge

namespace velmora::core {

template <>
struct JsonRecord<knowledge::MemoryQuery> {
  using R = knowledge::MemoryQuery;
  static constexpr std::string_view name = "MemoryQuery";
  static constexpr auto fields =
      std::tuple{field("query", &R::query), field("includeRelatedSummaries", &R::include_related_summaries),
                 field("projectId", &R::project_id), field("excludeSourceId", &R::exclude_source_id),
                 field("limit", &R::limit)};
};

template <>
struct JsonRecord<knowledge::MemoryListFilter> {
  using R = knowledge::MemoryListFilter;
  static constexpr std::string_view name = "MemoryListFilter";
  static constexpr auto fields = std::tuple{field("query", &R::query), field("scope", &R::scope)};
};

template <>
struct JsonRecord<knowledge::MemoryRecallResult> {
  using R = knowledge::MemoryRecallResult;
  static constexpr std::string_view name = "MemoryRecallResult";
  static constexpr auto fields = std::tuple{field("settings", &R::settings), field("records", &R::records)};
};

template <>
struct JsonRecord<knowledge::MemoryListResult> {
  using R = knowledge::MemoryListResult;
  static constexpr std::string_view name = "MemoryListResult";
  static constexpr auto fields = std::tuple{field("records", &R::records), field("hasMore", &R::has_more)};
};

}  // namespace velmora::core
