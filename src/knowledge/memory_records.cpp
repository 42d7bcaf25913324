#include "knowledge/memory_records.hpp"

#include "core/json/record.hpp"
#include "sqlite/row.hpp"

namespace velmora::knowledge {

namespace {

template <class T>
core::Result<T> json_column(const sqlite::Row& row, int column, std::string_view name) {
  auto text = row.text(column);
  VELMORA_TRY(text);
  auto value = core::decode_json_text<T>(*text);
  if (!value) return core::fail("Conversion error in column " + std::string(name) + ": " + value.error());
  return value;
}

}  // namespace

std::string tags_json_text(const std::vector<std::string>& tags) { return core::encode_json_text(tags); }

std::string attribution_json_text(const MemoryAttribution& attribution) {
  return core::encode_json_text(attribution);
}

core::Result<MemoryRecord> memory_record_from_row(const sqlite::Row& row) {
  MemoryRecord record;
  auto id = row.string(0);
  VELMORA_TRY(id);
  record.id = std::move(*id);
  auto kind = row.string(1);
  VELMORA_TRY(kind);
  record.kind = std::move(*kind);
  auto source_id = row.string(2);
  VELMORA_TRY(source_id);
  record.source_id = std::move(*source_id);
  auto scope = row.string(3);
  VELMORA_TRY(scope);
  record.scope = std::move(*scope);
  auto project_id = row.optional_string(4);
  VELMORA_TRY(project_id);
  record.project_id = std::move(*project_id);
  auto title = row.string(5);
  VELMORA_TRY(title);
  record.title = std::move(*title);
  auto content = row.string(6);
  VELMORA_TRY(content);
  record.content = std::move(*content);
  auto tags = json_column<std::vector<std::string>>(row, 7, "tags_json");
  VELMORA_TRY(tags);
  record.tags = std::move(*tags);
  auto evidence = row.string(8);
  VELMORA_TRY(evidence);
  record.evidence = std::move(*evidence);
  auto attribution = json_column<MemoryAttribution>(row, 9, "attribution_json");
  VELMORA_TRY(attribution);
  record.attribution = std::move(*attribution);
  auto revision = row.integer(10);
  VELMORA_TRY(revision);
  record.revision = *revision;
  auto corrected = row.integer(11);
  VELMORA_TRY(corrected);
  record.user_corrected = *corrected != 0;
  auto created = row.integer(12);
  VELMORA_TRY(created);
  record.created_at = *created;
  auto updated = row.integer(13);
  VELMORA_TRY(updated);
  record.updated_at = *updated;
  return record;
}

}  // namespace velmora::knowledge
