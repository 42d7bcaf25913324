#pragma once
// The design memory's records as they cross the command boundary, and how a
// record is laid into a row of `design_memory_records` and read back. The
// JSON text of the two JSON columns is part of the format: an upsert compares
// stored text with new text, so one record always gives the same text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::sqlite {
class Row;
}

namespace velmora::knowledge {

inline constexpr std::string_view kLongTermScope = "long-term";
inline constexpr std::string_view kProjectScope = "project";
inline constexpr std::string_view kAnalyzedImageEvidence = "analyzed-image";
inline constexpr std::string_view kUserStatementEvidence = "explicit-user-statement";
inline constexpr std::string_view kConversationSummaryEvidence = "conversation-summary";

// Every whole-record read names the columns in this order (the row reader's positions).
inline constexpr std::string_view kMemoryRecordColumns =
    "id, kind, source_id, scope, project_id, title, content, tags_json, evidence, attribution_json, revision, "
    "user_corrected, created_at, updated_at";

struct MemoryLease {
  std::string kind;
  std::string source_id;
  std::int64_t generation = 0;
  std::int64_t source_revision = 0;
};

struct MemoryAttribution {
  std::string label;
  std::optional<std::vector<std::string>> message_ids;
  std::optional<std::string> through_message_id;
  std::optional<std::string> analyzed_at;
};

struct MemoryDraft {
  std::string id;
  std::string kind;
  std::string source_id;
  std::string scope;
  std::optional<std::string> project_id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::string evidence;
  MemoryAttribution attribution;
};

struct MemoryRecord {
  std::string id;
  std::string kind;
  std::string source_id;
  std::string scope;
  std::optional<std::string> project_id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::string evidence;
  MemoryAttribution attribution;
  std::int64_t revision = 1;
  bool user_corrected = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct MemorySwitch {
  bool enabled = false;
  std::int64_t generation = 0;
};

struct MemorySettings {
  MemorySwitch davore_image;
  MemorySwitch chat_design;
};

// Compact JSON of the tags column ("[]" for none) and the attribution column.
std::string tags_json_text(const std::vector<std::string>& tags);
std::string attribution_json_text(const MemoryAttribution& attribution);

// A row read with kMemoryRecordColumns; a JSON column that does not parse
// fails with a conversion error naming it.
core::Result<MemoryRecord> memory_record_from_row(const sqlite::Row& row);

}  // namespace velmora::knowledge

namespace velmora::core {

template <>
struct JsonRecord<knowledge::MemoryLease> {
  using R = knowledge::MemoryLease;
  static constexpr std::string_view name = "MemoryLease";
  static constexpr auto fields = std::tuple{field("kind", &R::kind), field("sourceId", &R::source_id),
                                            field("generation", &R::generation),
                                            field("sourceRevision", &R::source_revision)};
};

template <>
struct JsonRecord<knowledge::MemoryAttribution> {
  using R = knowledge::MemoryAttribution;
  static constexpr std::string_view name = "MemoryAttribution";
  static constexpr auto fields =
      std::tuple{field("label", &R::label), field("messageIds", &R::message_ids, skip_if_absent),
                 field("throughMessageId", &R::through_message_id, skip_if_absent),
                 field("analyzedAt", &R::analyzed_at, skip_if_absent)};
};

template <>
struct JsonRecord<knowledge::MemoryDraft> {
  using R = knowledge::MemoryDraft;
  static constexpr std::string_view name = "MemoryDraft";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),           field("kind", &R::kind),       field("sourceId", &R::source_id),
      field("scope", &R::scope),     field("projectId", &R::project_id), field("title", &R::title),
      field("content", &R::content), field("tags", &R::tags),       field("evidence", &R::evidence),
      field("attribution", &R::attribution)};
};

template <>
struct JsonRecord<knowledge::MemoryRecord> {
  using R = knowledge::MemoryRecord;
  static constexpr std::string_view name = "MemoryRecord";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("kind", &R::kind),
      field("sourceId", &R::source_id),
      field("scope", &R::scope),
      field("projectId", &R::project_id),
      field("title", &R::title),
      field("content", &R::content),
      field("tags", &R::tags),
      field("evidence", &R::evidence),
      field("attribution", &R::attribution),
      field("revision", &R::revision),
      field("userCorrected", &R::user_corrected),
      field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at)};
};

template <>
struct JsonRecord<knowledge::MemorySwitch> {
  using R = knowledge::MemorySwitch;
  static constexpr std::string_view name = "MemorySwitch";
  static constexpr auto fields = std::tuple{field("enabled", &R::enabled), field("generation", &R::generation)};
};

template <>
struct JsonRecord<knowledge::MemorySettings> {
  using R = knowledge::MemorySettings;
  static constexpr std::string_view name = "MemorySettings";
  static constexpr auto fields =
      std::tuple{field("davoreImage", &R::davore_image), field("chatDesign", &R::chat_design)};
};

}  // namespace velmora::core
