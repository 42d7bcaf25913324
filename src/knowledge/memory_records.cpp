/*
 * Turns the JSON columns of a memory record into text and a result row back into a MemoryRecord.
 * The reader takes columns by number, so a query must select kMemoryRecordColumns unchanged; the
 * first column that fails ends the read with its error, never with a half-filled record.
 */
#include "knowledge/memory_records.hpp"

#include <utility>

#include "core/json/record.hpp"
#include "sqlite/row.hpp"

namespace velmora::knowledge {

namespace {

// An error from reading the column is passed on as it is; a decode error gets the column's name
// put before it.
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
  // The text columns, by their position in kMemoryRecordColumns.
  constexpr std::pair<int, std::string MemoryRecord::*> kTexts[] = {
      {0, &MemoryRecord::id},    {1, &MemoryRecord::kind},  {2, &MemoryRecord::source_id}, {3, &MemoryRecord::scope},
      {5, &MemoryRecord::title}, {6, &MemoryRecord::content}, {8, &MemoryRecord::evidence}};
  // Positions 4, 7 and 9 are not in the table: project_id may be null and the other two hold JSON.
  for (const auto& [column, member] : kTexts) {
    auto text = row.string(column);
    VELMORA_TRY(text);
    record.*member = std::move(*text);
  }
  auto project_id = row.optional_string(4);
  VELMORA_TRY(project_id);
  record.project_id = std::move(*project_id);
  auto tags = json_column<std::vector<std::string>>(row, 7, "tags_json");
  VELMORA_TRY(tags);
  record.tags = std::move(*tags);
  auto attribution = json_column<MemoryAttribution>(row, 9, "attribution_json");
  VELMORA_TRY(attribution);
  record.attribution = std::move(*attribution);
  std::int64_t numbers[4] = {};  // revision, user_corrected, created_at, updated_at
  for (int i = 0; i < 4; ++i) {
    // Reads columns 10 to 13, so a column added before revision would shift this base.
    auto number = row.integer(10 + i);
    VELMORA_TRY(number);
    numbers[i] = *number;
  }
  record.revision = numbers[0];
  record.user_corrected = numbers[1] != 0;
  record.created_at = numbers[2];
  record.updated_at = numbers[3];
  return record;
}

}  // namespace velmora::knowledge
